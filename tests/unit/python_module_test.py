# The module morvel (python3-morvel) against the library: constants as the C
# header has them, exceptions that carry the library's codes, the files and
# memory calls, signing, and what info() tells of each form.
#   python3 tests/unit/python_module_test.py HEADER   (the module on PYTHONPATH)
import os
import re
import sys
import tempfile

import morvel

header = open(sys.argv[1]).read()
# Every enumerator of the header, with its value, and nothing copied by hand.
pinned = dict(re.findall(r"MORVEL_([A-Z0-9_]+) = ([0-9]+)", header))
# ... and every code of the list of errors beside it.
errors = open(os.path.join(os.path.dirname(sys.argv[1]), "morvel_errors.h")).read()
pinned.update(("ERROR_" + n, v) for n, v in re.findall(r"X\(([A-Z0-9_]+), [a-z0-9_]+, ([0-9]+),", errors))
assert len(pinned) > 40, pinned
for name, value in pinned.items():
    assert getattr(morvel, name) == int(value), name

old = bytes(range(256)) * 800
new = old[:1000] + b"changed" + old[1007:150000] + old[150100:]

# Each form round trips in memory; info() tells which it is.
for form in (morvel.FORM_PLAIN, morvel.FORM_PLAIN_ZSTD, morvel.FORM_SECOND):
    diff = morvel.create(old, new, form=form, day=200)
    assert morvel.apply(old, diff) == new, form
    facts = morvel.info(diff)
    assert (facts.form, facts.day, facts.old_size, facts.new_size) == (form, 200, len(old), len(new)), facts
    assert (facts.block_size == 0) == (form == morvel.FORM_SECOND), facts
    assert facts.old_hash and len(facts.new_hash) == 32 and not facts.signed and facts.signer is None, facts
# Without check text a plain diff does not state the new size.
assert morvel.info(morvel.create(old, new, form=morvel.FORM_PLAIN, check_text=False)).new_size is None

# Exceptions carry the code, its name, the file and the errno, and say
# whether the diff is damaged or the result wrong.
diff = morvel.create(old, new)
for call, kind, code in [
    (lambda: morvel.apply(old[:-1], diff), morvel.MorvelError, morvel.ERROR_WRONG_OLD_SIZE),
    (lambda: morvel.apply(old, diff[:20] + bytes([diff[20] ^ 1]) + diff[21:]), morvel.FaultyDiffError,
     morvel.ERROR_DAMAGED_DIFF),
    (lambda: morvel.apply(bytes(len(old)), diff), morvel.CheckFailedError, morvel.ERROR_CHECK_FAILED),
    (lambda: morvel.create(old, new, level=20), morvel.MorvelError, morvel.ERROR_BAD_ARGUMENT),
]:
    try:
        call()
        raise SystemExit(f"no error, expected {code}")
    except morvel.MorvelError as error:
        assert type(error) is kind and error.code == code, (error, error.code)
        assert error.name == "MORVEL_" + next(n for n, v in pinned.items() if int(v) == code and n.startswith("ERROR"))
        assert str(error), error

with tempfile.TemporaryDirectory() as work:
    at = lambda name: os.path.join(work, name)  # noqa: E731
    secret, public = morvel.generate_keys()
    open(at("site.key"), "w").write(secret)
    open(at("site.pub"), "w").write(public)
    other_public = morvel.generate_keys()[1]
    open(at("old"), "wb").write(old)
    open(at("new"), "wb").write(new)
    # Signed on files; applied only with the signer's key.
    morvel.create_files(at("old"), at("new"), at("d.dif"), day=7, key=at("site.key"))
    facts = morvel.info(at("d.dif"), keys=[at("site.pub")])
    assert facts.signed and facts.signer == morvel.fingerprint(public) and facts.signed_by_keys, facts
    assert morvel.info(at("d.dif"), keys=[other_public]).signed_by_keys is False
    try:
        morvel.apply_files(at("old"), at("d.dif"), at("result"), keys=[other_public])
        raise SystemExit("a diff signed by another key was applied")
    except morvel.MorvelError as error:
        assert error.code == morvel.ERROR_BAD_SIGNATURE and error.file.endswith("d.dif"), (error, error.file)
    assert not os.path.exists(at("result"))
    morvel.apply_files(at("old"), at("d.dif"), at("result"), keys=[public])
    assert open(at("result"), "rb").read() == new
    # A file that is not there: the code, the file and the system's errno.
    try:
        morvel.info(at("missing"))
        raise SystemExit("no error for a missing diff")
    except morvel.MorvelError as error:
        assert error.code == morvel.ERROR_CANNOT_OPEN and error.file == at("missing"), error

print(f"python3-morvel {morvel.version()}: every check passed")
