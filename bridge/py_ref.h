// An owned reference to an interpreter object, released once on every path.
#pragma once
#include <Python.h>

#include <utility>

class py_ref {
 public:
  py_ref() = default;
  // Takes over a new reference (or null, as a failed call returns it).
  explicit py_ref(PyObject* object) : object_(object) {}
  py_ref(py_ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  py_ref& operator=(py_ref&& other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  py_ref(const py_ref&) = delete;
  py_ref& operator=(const py_ref&) = delete;
  ~py_ref() { Py_XDECREF(object_); }

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference on, as a function that returns a new one does.
  PyObject* release() { return std::exchange(object_, nullptr); }

 private:
  PyObject* object_ = nullptr;
};
