"""libmorvel from Python: make small diff files of large files and apply them.

A thin layer over libmorvel's C interface (morvel/morvel_c.h) through ctypes:

    import morvel
    diff = morvel.create(old_bytes, new_bytes)      # the second form, today's day
    new = morvel.apply(old_bytes, diff)             # checked, or MorvelError
    morvel.create_files("db.092", "db.093", "db-diff.093", day=93, key="site.key")
    morvel.apply_files("db.092", "db-diff.093", "db.093", keys=["site.pub"])
    print(morvel.info("db-diff.093"))

Every failure raises MorvelError (FaultyDiffError for a damaged diff,
CheckFailedError for a result that is not the new file), carrying the
library's code. The constants (ERROR_*, FORM_*, ...) are those of the C
header, without its MORVEL_ prefix.
"""

import ctypes
import dataclasses
import os
from typing import Iterable, Optional, Union

from ._constants import *  # noqa: F401,F403 (generated from morvel/morvel_c.h)
from ._constants import LIBRARY

__all__ = [
    "MorvelError", "FaultyDiffError", "CheckFailedError", "DiffInfo",
    "create", "create_files", "apply", "apply_files", "info",
    "generate_keys", "fingerprint", "version",
]

_lib = ctypes.CDLL(LIBRARY)

_handle = ctypes.c_void_p
_out_bytes = [ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]
for _name, _result, _args in [
    ("morvel_version_string", ctypes.c_char_p, []),
    ("morvel_error_name", ctypes.c_char_p, [ctypes.c_int]),
    ("morvel_error_text", ctypes.c_char_p, [ctypes.c_int]),
    ("morvel_error_is_faulty_diff", ctypes.c_int, [ctypes.c_int]),
    ("morvel_error_is_check_failure", ctypes.c_int, [ctypes.c_int]),
    ("morvel_free", None, [ctypes.c_void_p]),
    ("morvel_creator_new", _handle, []),
    ("morvel_creator_free", None, [_handle]),
    ("morvel_creator_set", ctypes.c_int, [_handle, ctypes.c_int, ctypes.c_int64]),
    ("morvel_creator_set_signing_key", ctypes.c_int, [_handle, ctypes.c_char_p]),
    ("morvel_create_files", ctypes.c_int, [_handle, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]),
    ("morvel_create_memory", ctypes.c_int,
     [_handle, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t] + _out_bytes),
    ("morvel_creator_error_file", ctypes.c_char_p, [_handle]),
    ("morvel_creator_error_errno", ctypes.c_int, [_handle]),
    ("morvel_applier_new", _handle, []),
    ("morvel_applier_free", None, [_handle]),
    ("morvel_applier_set", ctypes.c_int, [_handle, ctypes.c_int, ctypes.c_int64]),
    ("morvel_applier_add_public_key", ctypes.c_int, [_handle, ctypes.c_char_p]),
    ("morvel_apply_files", ctypes.c_int, [_handle, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]),
    ("morvel_apply_memory", ctypes.c_int,
     [_handle, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t] + _out_bytes),
    ("morvel_applier_error_file", ctypes.c_char_p, [_handle]),
    ("morvel_applier_error_errno", ctypes.c_int, [_handle]),
    ("morvel_diff_info_read", ctypes.c_int, [ctypes.c_char_p, ctypes.POINTER(_handle)]),
    ("morvel_diff_info_read_memory", ctypes.c_int, [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(_handle)]),
    ("morvel_diff_info_free", None, [_handle]),
    ("morvel_diff_info_get", ctypes.c_int, [_handle, ctypes.c_int, ctypes.POINTER(ctypes.c_int64)]),
    ("morvel_diff_info_text", ctypes.c_int, [_handle, ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t]),
    ("morvel_diff_info_signed_by", ctypes.c_int, [_handle, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]),
    ("morvel_key_fingerprint", ctypes.c_int, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t]),
    ("morvel_generate_keys", ctypes.c_int, [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t]),
]:
    _function = getattr(_lib, _name)
    _function.restype = _result
    _function.argtypes = _args

Path = Union[str, bytes, os.PathLike]


class MorvelError(Exception):
    """A failure of libmorvel: code (ERROR_*), its name, the file concerned
    where one is known, and the system's errno where a system call failed."""

    def __init__(self, code: int, file: str = "", errno: int = 0):
        self.code = code
        self.name = _lib.morvel_error_name(code).decode()
        self.file = file
        self.errno = errno
        text = _lib.morvel_error_text(code).decode()
        if file:
            text += ": " + file
        if errno:
            text += " (" + os.strerror(errno) + ")"
        super().__init__(text)


class FaultyDiffError(MorvelError):
    """The diff itself is damaged (ostrid's exit code 3)."""


class CheckFailedError(MorvelError):
    """The rebuilt file is not the one the diff describes (ostrid's BAD CRC!)."""


def _error(code: int, file: bytes = b"", errno: int = 0) -> MorvelError:
    kind = (FaultyDiffError if _lib.morvel_error_is_faulty_diff(code)
            else CheckFailedError if _lib.morvel_error_is_check_failure(code) else MorvelError)
    return kind(code, os.fsdecode(file or b""), errno)


def _check(code: int) -> None:
    if code != OK:  # noqa: F405
        raise _error(code)


def _path(path: Path) -> bytes:
    return os.fsencode(path)


def _key_text(key) -> bytes:
    """A key file's text, given as the text itself or as the file's name."""
    if isinstance(key, str) and key.startswith("morvel-ed25519-"):
        return key.encode()
    if isinstance(key, bytes) and key.startswith(b"morvel-ed25519-"):
        return key
    with open(key, "rb") as file:
        return file.read()


class _Handle:
    """A creator or an applier of the C interface, freed by close()."""

    def __init__(self, kind: str, settings):
        self.kind = kind
        self.handle = getattr(_lib, f"morvel_{kind}_new")()
        if not self.handle:
            raise MemoryError(f"libmorvel: no memory for a {kind}")
        try:
            settings(self.handle)
        except BaseException:
            self.close()
            raise

    def fail(self, code: int) -> MorvelError:
        """The error of code, with the file and errno of the handle's failure."""
        return _error(code, getattr(_lib, f"morvel_{self.kind}_error_file")(self.handle),
                      getattr(_lib, f"morvel_{self.kind}_error_errno")(self.handle))

    def close(self):
        getattr(_lib, f"morvel_{self.kind}_free")(self.handle)
        self.handle = None


def _creator(form, level, day, check_text, block_size, block_count, key, workers=None) -> _Handle:
    def settings(handle):
        for parameter, value in [(CREATE_FORM, form), (CREATE_LEVEL, level), (CREATE_DAY, day),  # noqa: F405
                                 (CREATE_CHECK_TEXT, None if check_text is None else int(check_text)),  # noqa: F405
                                 (CREATE_BLOCK_SIZE, block_size), (CREATE_BLOCK_COUNT, block_count),  # noqa: F405
                                 (CREATE_WORKERS, workers)]:  # noqa: F405
            if value is not None:
                _check(_lib.morvel_creator_set(handle, parameter, value))
        if key is not None:
            _check(_lib.morvel_creator_set_signing_key(handle, _key_text(key)))
    return _Handle("creator", settings)


def _applier(keys, size_bound, check_old_file) -> _Handle:
    def settings(handle):
        if size_bound is not None:
            _check(_lib.morvel_applier_set(handle, APPLY_SIZE_BOUND, size_bound))  # noqa: F405
        if check_old_file:
            _check(_lib.morvel_applier_set(handle, APPLY_CHECK_OLD_FILE, 1))  # noqa: F405
        for key in keys:
            _check(_lib.morvel_applier_add_public_key(handle, _key_text(key)))
    return _Handle("applier", settings)


def _memory_call(function, handle, first: bytes, second: bytes) -> bytes:
    out, size = ctypes.c_void_p(), ctypes.c_size_t()
    code = function(handle.handle, first, len(first), second, len(second), ctypes.byref(out), ctypes.byref(size))
    if code != OK:  # noqa: F405
        raise handle.fail(code)
    try:
        return ctypes.string_at(out, size.value)
    finally:
        _lib.morvel_free(out)


def create(old: bytes, new: bytes, *, form: int = None, level: int = None, day: int = None,
           check_text: bool = None, block_size: int = None, block_count: int = None, key=None,
           workers: int = None) -> bytes:
    """The diff that rebuilds new from old. By default the second form at
    level 3 with today's day; form=FORM_PLAIN writes what every ostrid reads.
    key (a secret key file's name or text) signs it. workers: threads beside
    the calling one (0: none; by default the library's choice)."""
    creator = _creator(form, level, day, check_text, block_size, block_count, key, workers)
    try:
        return _memory_call(_lib.morvel_create_memory, creator, bytes(old), bytes(new))
    finally:
        creator.close()


def create_files(old: Path, new: Path, diff: Path, **options) -> None:
    """Writes the diff of the files old and new to the file diff, which
    takes its name only once it is complete. Options as for create()."""
    creator = _creator(options.pop("form", None), options.pop("level", None), options.pop("day", None),
                       options.pop("check_text", None), options.pop("block_size", None),
                       options.pop("block_count", None), options.pop("key", None), options.pop("workers", None))
    try:
        if options:
            raise TypeError("unknown options: " + ", ".join(options))
        code = _lib.morvel_create_files(creator.handle, _path(old), _path(new), _path(diff))
        if code != OK:  # noqa: F405
            raise creator.fail(code)
    finally:
        creator.close()


def apply(old: bytes, diff: bytes, *, keys: Iterable = (), size_bound: int = None,
          check_old_file: bool = False) -> bytes:
    """The new file rebuilt from old and diff, returned only once it passed
    its check. keys (public key files' names or texts): only a diff one of
    them signed is applied."""
    applier = _applier(keys, size_bound, check_old_file)
    try:
        return _memory_call(_lib.morvel_apply_memory, applier, bytes(old), bytes(diff))
    finally:
        applier.close()


def apply_files(old: Path, diff: Path, result: Path, *, keys: Iterable = (), size_bound: int = None,
                check_old_file: bool = False) -> None:
    """Rebuilds the file diff describes from old into result (written under
    a temporary name, which takes result once it passed its check). old and
    diff are never changed."""
    applier = _applier(keys, size_bound, check_old_file)
    try:
        code = _lib.morvel_apply_files(applier.handle, _path(old), _path(diff), _path(result))
        if code != OK:  # noqa: F405
            raise applier.fail(code)
    finally:
        applier.close()


@dataclasses.dataclass(frozen=True)
class DiffInfo:
    """What a diff says of itself."""
    form: int                   # FORM_PLAIN, FORM_PLAIN_ZSTD or FORM_SECOND
    day: int                    # the day number it was made on
    old_size: int
    new_size: Optional[int]     # None: a plain diff without check text does not say
    block_size: int             # 0 for the second form
    old_hash: Optional[str]     # XXH128 as xxhsum -H2 prints it; None without check text
    new_hash: Optional[str]
    signed: bool
    signer: Optional[str]       # fingerprint of the key the diff names, where its signature verifies with it
    signed_by_keys: Optional[bool]  # with keys given: whether one of them signed it


def info(diff: Union[bytes, Path], *, keys: Iterable = ()) -> DiffInfo:
    """Reads what the diff (its bytes, or a file's name) says of itself,
    without applying it."""
    handle = _handle()
    if isinstance(diff, (bytes, bytearray, memoryview)):
        data = bytes(diff)
        code = _lib.morvel_diff_info_read_memory(data, len(data), ctypes.byref(handle))
    else:
        code = _lib.morvel_diff_info_read(_path(diff), ctypes.byref(handle))
        if code != OK:  # noqa: F405
            raise _error(code, _path(diff))
    _check(code)
    try:
        def number(fact):
            value = ctypes.c_int64()
            _check(_lib.morvel_diff_info_get(handle, fact, ctypes.byref(value)))
            return value.value

        def text(fact):
            buffer = ctypes.create_string_buffer(64)
            _check(_lib.morvel_diff_info_text(handle, fact, buffer, len(buffer)))
            return buffer.value.decode() or None

        signed_by = None
        for key in keys:
            found = ctypes.c_int()
            _check(_lib.morvel_diff_info_signed_by(handle, _key_text(key), ctypes.byref(found)))
            signed_by = bool(signed_by) or bool(found.value)
        new_size = number(INFO_NEW_SIZE)  # noqa: F405
        return DiffInfo(form=number(INFO_FORM), day=number(INFO_DAY), old_size=number(INFO_OLD_SIZE),  # noqa: F405
                        new_size=None if new_size < 0 else new_size, block_size=number(INFO_BLOCK_SIZE),  # noqa: F405
                        old_hash=text(INFO_OLD_HASH), new_hash=text(INFO_NEW_HASH),  # noqa: F405
                        signed=bool(number(INFO_SIGNED)), signer=text(INFO_SIGNER),  # noqa: F405
                        signed_by_keys=signed_by)
    finally:
        _lib.morvel_diff_info_free(handle)


def generate_keys() -> tuple:
    """A new key pair as the texts of its two key files: (secret, public)."""
    secret, public = ctypes.create_string_buffer(112), ctypes.create_string_buffer(68)
    _check(_lib.morvel_generate_keys(secret, len(secret), public, len(public)))
    return secret.value.decode(), public.value.decode()


def fingerprint(public_key) -> str:
    """A public key's fingerprint ("SHA256:..."), as ostrid --info shows it;
    the key as its file's name or text."""
    buffer = ctypes.create_string_buffer(64)
    _check(_lib.morvel_key_fingerprint(_key_text(public_key), buffer, len(buffer)))
    return buffer.value.decode()


def version() -> str:
    """The version of the library loaded."""
    return _lib.morvel_version_string().decode()
