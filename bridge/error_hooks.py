"""The launcher's wrappers of the error hooks, frozen into the launcher and
installed by bridge/error_hooks.cpp, which gives the module its _report and
_format (the launcher's C functions) before it calls install(). It imports
nothing but sys: threading and multiprocessing.process are wrapped when the
application first imports them, through a finder at the head of
sys.meta_path that finds nothing itself. It asks the other finders, and runs
the wrapping once the module has run, through a loader of its own that the
module does not keep.

A worker of multiprocessing forked without an exec writes into the log that
it shares with its parent, its lines tagged: its error is an error of the
parent's run, which is where the team looks for it."""
import sys


def _text(kind, value, traceback):
    return _format(kind, value, traceback)


def _unraisable_text(unraisable):
    head = ""
    if unraisable.object is not None:
        try:
            described = repr(unraisable.object)
        except BaseException:
            described = "<object repr() failed>"
        head = f"{unraisable.err_msg or 'Exception ignored in'}: {described}\n"
    elif unraisable.err_msg:
        head = f"{unraisable.err_msg}:\n"
    return head + _text(unraisable.exc_type, unraisable.exc_value, unraisable.exc_traceback)


def _reported(title, text):
    try:
        _report(title, text())
    except BaseException:
        pass


def _unraisable_hook(previous):
    def unraisablehook(unraisable):
        try:
            previous(unraisable)
        finally:
            # A SystemExit that nothing can raise further (crt_exit's own,
            # from an atexit callback during the exit) ends nothing.
            if unraisable.exc_type is not SystemExit:
                _reported("unraisable hook", lambda: _unraisable_text(unraisable))
    return unraisablehook


def _wrap_threading(threading):
    previous = threading.excepthook

    def excepthook(args):
        try:
            previous(args)
        finally:
            # As the interpreter's own hook: a thread's SystemExit is no error.
            if args.exc_type is not SystemExit:
                name = args.thread.name if args.thread is not None else threading.get_ident()
                _reported(f"thread {name}", lambda: f"Exception in thread {name}:\n"
                          + _text(args.exc_type, args.exc_value, args.exc_traceback))
    threading.excepthook = excepthook


def _wrap_processes(process):
    bootstrap = process.BaseProcess._bootstrap

    def _bootstrap(self, *args, **kwargs):
        run = self.run

        def reported_run():
            try:
                run()
            except SystemExit:
                raise
            except BaseException as error:
                import os
                _reported(f"worker process {self.name} (pid {os.getpid()})",
                          lambda: f"Process {self.name}:\n"
                          + _text(type(error), error, error.__traceback__))
                raise
        self.run = reported_run
        return bootstrap(self, *args, **kwargs)
    process.BaseProcess._bootstrap = _bootstrap


_wrappers = {"threading": _wrap_threading, "multiprocessing.process": _wrap_processes}


class _Loader:
    def __init__(self, loader, wrap):
        self.loader, self.wrap = loader, wrap

    def create_module(self, spec):
        return self.loader.create_module(spec)

    def exec_module(self, module):
        module.__loader__ = module.__spec__.loader = self.loader
        self.loader.exec_module(module)
        self.wrap(module)


class _Watch:
    @classmethod
    def find_spec(cls, name, path=None, target=None):
        wrap = _wrappers.pop(name, None)
        if wrap is None:
            return None
        if not _wrappers:
            sys.meta_path.remove(cls)
        for finder in sys.meta_path:
            find = getattr(finder, "find_spec", None)
            spec = find(name, path, target) if find is not None and finder is not cls else None
            if spec is not None:
                if spec.loader is not None and hasattr(spec.loader, "exec_module"):
                    spec.loader = _Loader(spec.loader, wrap)
                return spec
        return None


def install():
    sys.unraisablehook = _unraisable_hook(sys.unraisablehook)
    sys.meta_path.insert(0, _Watch)
