"""Solves a small linear system with numpy."""
import numpy


def main():
    a = numpy.array([[3.0, 1.0, 0.5], [1.0, 2.0, 0.0], [0.0, 1.0, 4.0]])
    b = numpy.array([9.0, 8.0, 6.0])
    print(numpy.linalg.solve(a, b).tolist())
