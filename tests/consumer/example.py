# Makes a diff between two versions of some bytes with the module morvel
# (Debian package python3-morvel, over libmorvel's C interface), rebuilds
# the new version from the old one and the diff, and shows the error a diff
# gives when applied to the wrong old file.
import morvel

old = bytes((i * i >> 7) & 0xFF for i in range(200000))
new = old[:5000] + b"new" + old[5000:120000] + old[130000:]
diff = morvel.create(old, new, day=93)  # the second form at level 3, made on day 93
# Returns only once the result passed its check.
if morvel.apply(old, diff) != new:
    raise SystemExit("the rebuilt bytes differ")
print(f"libmorvel {morvel.version()}: {len(new)} bytes rebuilt from a diff of {len(diff)} bytes")
try:  # a diff fits only the old file it was made from
    morvel.apply(old[:-1], diff)
    raise SystemExit("a wrong old file was accepted")
except morvel.MorvelError as error:
    print(f"refused as expected: {error.name} ({error})")
    if error.code != morvel.ERROR_WRONG_OLD_SIZE:
        raise
