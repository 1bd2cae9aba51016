"""Kestrune's main module: the boot script calls main()."""


def main():
    print("Kestrune is running: hello from the hosted application.", flush=True)
