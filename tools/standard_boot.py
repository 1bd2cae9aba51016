# The standard boot script, which launcher-pack ships for --main. The
# launcher starts hosted code in a world of its own: no sys.argv, the
# product's folder as the working directory, relative path entries, and a
# SystemExit that ends the run as a failure. This script gives the
# application the world that python3 gives a program instead, then calls the
# main function of the product's main module; in a process that
# multiprocessing started from the product, it runs that worker instead.
# It imports nothing that the interpreter has not loaded before it runs:
# posix is the built-in base of os, which the script leaves for the
# application to import if it wants it.
import posix
import sys

import stub


def absolute(entry, folder):
    """`entry` made absolute against `folder`, and normal, as os.path.abspath
    makes it against the working directory."""
    parts = []
    for part in (entry if entry.startswith("/") else folder + "/" + entry).split("/"):
        if part == "..":
            del parts[-1:]
        elif part not in ("", "."):
            parts.append(part)
    return "/" + "/".join(parts)


# First of all: the path entries are relative to the product's folder, the
# working directory until the application's is restored, and a module
# imported through a relative entry keeps it in its own paths.
sys.path[:] = [absolute(entry, posix.getcwd()) for entry in sys.path]

# The function of the main module that runs the application; launcher-pack
# sets it from --main MODULE:FUNCTION.
MAIN_FUNCTION = "main"

# What multiprocessing's command lines may put before "-c": the options that
# reproduce the parent's interpreter flags. Letters that may repeat, options
# that stand alone, and options that carry their value with them or in the
# next argument.
REPEATED_FLAGS = "OdBSvbq"
SINGLE_FLAGS = ("-I", "-E", "-s", "-P")
JOINED_VALUE_FLAGS = ("-W",)
SEPARATE_VALUE_FLAGS = ("-X",)

# The command of the two helper processes that multiprocessing starts with
# "-c": the resource tracker's and the fork server's, each exactly as it
# formats it.
RESOURCE_TRACKER = "multiprocessing.resource_tracker"
RESOURCE_TRACKER_COMMAND = "from multiprocessing.resource_tracker import main;main(%d)"
FORK_SERVER = "multiprocessing.forkserver"
FORK_SERVER_COMMAND = "from multiprocessing.forkserver import main; main(%d, %d, %r, **%r)"
# IDLE's shell starts its execution server with a fixed command, then the
# port to connect back to: the command as IDLE formats it, for either value
# of its one argument.
IDLE_SERVER = "idlelib.run"
IDLE_SERVER_COMMAND = "__import__('idlelib.run').run.main(%r)"
# Its keywords. The launcher's __main__ has no file, so multiprocessing
# never passes main_path: the fork server would run the file that one names.
FORK_SERVER_DATA = {"sys_path": list}
# spawn_main's keywords: each NAME=VALUE after --multiprocessing-fork.
SPAWN_KEYWORDS = ("pipe_handle", "parent_pid", "tracker_fd")


class Refused(Exception):
    """A command line that looks like an interpreter's but is none of the
    ones that multiprocessing makes."""


def spawn_keywords(args):
    """spawn_main's keyword arguments from the NAME=VALUE arguments, each
    as multiprocessing writes it (an integer or None)."""
    keywords = {}
    for arg in args:
        name, _, text = arg.partition("=")
        if name not in SPAWN_KEYWORDS or name in keywords:
            raise Refused(f"unknown or repeated {arg!r}")
        try:
            value = None if text == "None" else int(text)
        except ValueError:
            value = text
        if f"{name}={value!r}" != arg:
            raise Refused(f"{arg!r} is not an integer or None")
        keywords[name] = value
    if "pipe_handle" not in keywords:
        raise Refused("no pipe_handle")
    return keywords


def interpreter_flags_end(args):
    """The index of the first argument that is not an interpreter flag."""
    at = 0
    while at < len(args):
        arg = args[at]
        if arg in SEPARATE_VALUE_FLAGS and at + 1 < len(args):
            at += 2
        elif (arg in SINGLE_FLAGS or arg[:2] in JOINED_VALUE_FLAGS and len(arg) > 2
              or len(arg) > 1 and arg[0] == "-" and arg[1] in REPEATED_FLAGS
              and arg[1:] == arg[1] * (len(arg) - 1)):
            at += 1
        else:
            break
    return at


def literal_call(command):
    """(module, arguments, keywords) of a command that imports `main` from
    a module and calls it with literal values only; the command is parsed,
    never run."""
    import ast

    try:
        tree = ast.parse(command)
    except (SyntaxError, ValueError, RecursionError, MemoryError):
        raise Refused("not Python") from None
    try:
        imported, call = tree.body
        call = call.value
        if not (isinstance(imported, ast.ImportFrom) and imported.level == 0
                and [(a.name, a.asname) for a in imported.names] == [("main", None)]
                and isinstance(call, ast.Call) and isinstance(call.func, ast.Name)
                and call.func.id == "main"):
            raise ValueError
        arguments = [ast.literal_eval(node) for node in call.args]
        keywords = {}
        for keyword in call.keywords:
            value = ast.literal_eval(keyword.value)
            keywords.update({keyword.arg: value} if keyword.arg else value)
    except (ValueError, TypeError, AttributeError, RecursionError, MemoryError):
        raise Refused("not a call of main with literal arguments") from None
    return imported.module, arguments, keywords


def helper_entry(command):
    """The entry of the resource tracker or the fork server that `command`
    starts, when it is exactly the command that multiprocessing makes."""
    module, arguments, keywords = literal_call(command)
    if module == RESOURCE_TRACKER and not keywords and len(arguments) == 1:
        form, values = RESOURCE_TRACKER_COMMAND, tuple(arguments)
    elif (module == FORK_SERVER and len(arguments) == 3
          and all(type(value) is FORK_SERVER_DATA.get(key) for key, value in keywords.items())):
        form, values = FORK_SERVER_COMMAND, (*arguments, keywords)
    else:
        raise Refused("not a command of multiprocessing")
    # The descriptors are integers, and the text is exactly what the
    # command's own format makes of the values.
    if any(type(value) is not int for value in arguments[:2]) or command != form % values:
        raise Refused("not a command of multiprocessing")
    return module, "main", arguments, keywords


def worker_entry(argv):
    """(module, function, arguments, keywords) of the multiprocessing
    worker that the command line starts, or None for the application's own
    command line. Raises Refused for an interpreter's "-c" command line that
    multiprocessing does not make: the product never runs code that its
    command line brings."""
    args = argv[1:]
    if args[:1] == ["--multiprocessing-fork"]:
        return "multiprocessing.spawn", "spawn_main", [], spawn_keywords(args[1:])
    at = interpreter_flags_end(args)
    if args[at:at + 1] != ["-c"]:
        return None
    idle = idle_server_entry(args[at + 1:])
    if idle is not None:
        return idle
    if len(args) != at + 2:
        raise Refused("not one command after -c")
    return helper_entry(args[at + 1])


def idle_server_entry(args):
    """The entry of IDLE's execution server when `args`, what follows "-c",
    are exactly its command and a port; it reads the port from sys.argv."""
    if len(args) != 2 or not args[1].isdigit() or args[1] != str(int(args[1])):
        return None
    for value in (False, True):
        if args[0] == IDLE_SERVER_COMMAND % (value,):
            return IDLE_SERVER, "main", [value], {}
    return None


def own_log_path():
    """This run's log, when this process has it open."""
    path = stub.get_log_path()
    try:
        log = posix.stat(path) if path is not None else None
        descriptors = posix.listdir("/proc/self/fd") if log is not None else []
    except OSError:
        return None
    for name in descriptors:
        try:
            open_file = posix.fstat(int(name))
        except OSError:
            continue
        if (open_file.st_dev, open_file.st_ino) == (log.st_dev, log.st_ino):
            return path
    return None


def report_to_parent(parent_pid, path):
    """A worker of its own process reports its error into its parent's log,
    which the parent has open in the same folder as this process's."""
    try:
        folder = path.rpartition("/")[0]
        for name in posix.listdir(f"/proc/{parent_pid}/fd"):
            link = posix.readlink(f"/proc/{parent_pid}/fd/{name}")
            if link.rpartition("/")[0] == folder and link.endswith(".log"):
                log = posix.open(link, posix.O_WRONLY | posix.O_APPEND | posix.O_CLOEXEC |
                                 posix.O_NOFOLLOW)
                stub.report_errors_to_parent(log, parent_pid)
                return
    except (OSError, ValueError):
        pass


def become_worker():
    """A worker is not a run of the application: it keeps no run log, and
    its exit neither uploads nor deletes anyone's logs; its errors are its
    parent's run's."""
    path = own_log_path()
    if path is not None:
        report_to_parent(posix.getppid(), path)
    if path is not None:
        try:
            posix.remove(path)
        except OSError:
            pass
    stub.set_upload_logs(0)
    stub.set_keep_logs(1)
    # A signal to end it ends it at once, as in python3: multiprocessing
    # ends its workers so.
    import _signal
    for number in (_signal.SIGTERM, _signal.SIGHUP):
        _signal.signal(number, _signal.SIG_DFL)


def ordinary_python(argv):
    """sys.argv and the working directory that the product was started in."""
    sys.argv = argv
    start = stub.get_start_directory()
    try:
        if start is None:
            raise OSError("the system did not tell it")
        posix.chdir(start)
    except OSError as e:
        stub.log(f"boot: staying in the product's folder: the start folder {start!r} "
                 f"cannot be entered ({e})")


def exit_code(status):
    """The process's exit code for SystemExit(status), as python3 gives it."""
    if status is None:
        return 0
    if isinstance(status, int):
        return status if -2**31 <= status < 2**31 else status & 0xFF
    message = str(status)
    # The log also says why the run failed; a text that it cannot take (a
    # NUL, a lone surrogate) goes there escaped.
    try:
        stub.log(message)
    except ValueError:
        stub.log(ascii(message))
    try:
        sys.stderr.write(message + "\n")
        sys.stderr.flush()
    except Exception:
        pass
    return 1


def run():
    """Runs the worker or the application; its exit code when it ended with
    SystemExit, None when it returned."""
    argv = stub.get_argv()
    try:
        worker = worker_entry(argv)
    except Refused as e:
        # Shown escaped: the text is anyone's, and must not pose as log lines.
        message = f"boot: refused the command line {argv[1:]!r}: {e}"
        stub.log(message)
        sys.stderr.write(message + "\n")
        return 2
    if worker is not None:
        become_worker()
    ordinary_python(argv)
    module, function, arguments, keywords = worker or (stub.get_main_module(), MAIN_FUNCTION, [], {})
    try:
        __import__(module)
        getattr(sys.modules[module], function)(*arguments, **keywords)
    except SystemExit as e:
        return exit_code(e.code)
    return None


code = run()
if code is not None:
    # As python3 does before it ends: the main thread waits for the threads
    # that are not daemons, so that their work is not cut short.
    threading = sys.modules.get("threading")
    if threading is not None:
        threading._shutdown()
    stub.crt_exit(code)
