# Makes a diff between two versions of some bytes through libmorvel's C
# interface, rebuilds the new version from the old one and the diff, and
# shows the error code a diff gives when applied to the wrong old file.
import ctypes

lib = ctypes.CDLL("libmorvel.so.2")
MORVEL_OK, MORVEL_CREATE_DAY = 0, 3
lib.morvel_version_string.restype = ctypes.c_char_p
lib.morvel_error_name.restype = ctypes.c_char_p
lib.morvel_creator_new.restype = ctypes.c_void_p
lib.morvel_applier_new.restype = ctypes.c_void_p
for name in ("morvel_creator_free", "morvel_applier_free", "morvel_free"):
    getattr(lib, name).argtypes = [ctypes.c_void_p]
lib.morvel_creator_set.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int64]
# (handle, bytes, size, bytes, size, &out, &out_size): both memory calls
lib.morvel_create_memory.argtypes = lib.morvel_apply_memory.argtypes = [
    ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t,
    ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]


def call(function, *args):
    """Calls function with args and an out-pointer and size at the end;
    returns the bytes it gave, or raises with the error code's name."""
    out, size = ctypes.c_void_p(), ctypes.c_size_t()
    code = function(*args, ctypes.byref(out), ctypes.byref(size))
    if code != MORVEL_OK:
        raise RuntimeError(lib.morvel_error_name(code).decode())
    data = ctypes.string_at(out, size.value)
    lib.morvel_free(out)
    return data


old = bytes((i * i >> 7) & 0xFF for i in range(200000))
new = old[:5000] + b"new" + old[5000:120000] + old[130000:]
creator, applier = lib.morvel_creator_new(), lib.morvel_applier_new()
try:
    lib.morvel_creator_set(creator, MORVEL_CREATE_DAY, 93)
    diff = call(lib.morvel_create_memory, creator, old, len(old), new, len(new))
    # Returns only once the result passed its check.
    if call(lib.morvel_apply_memory, applier, old, len(old), diff, len(diff)) != new:
        raise SystemExit("the rebuilt bytes differ")
    version = lib.morvel_version_string().decode()
    print(f"libmorvel {version}: {len(new)} bytes rebuilt from a diff of {len(diff)} bytes")
    try:  # a diff fits only the old file it was made from
        call(lib.morvel_apply_memory, applier, old[:-1], len(old) - 1, diff, len(diff))
        raise SystemExit("a wrong old file was accepted")
    except RuntimeError as error:
        print(f"refused as expected: {error}")
        if str(error) != "MORVEL_ERROR_WRONG_OLD_SIZE":
            raise
finally:
    lib.morvel_applier_free(applier)
    lib.morvel_creator_free(creator)
