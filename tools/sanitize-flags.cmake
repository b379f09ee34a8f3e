# The flags of the sanitized CMake builds (tests/native with
# ZEMBRIK_SANITIZE, tests/fuzz); tools/sanitize.Makevars gives the package
# the same. Every report ends the process that made it.
#
# Use-after-scope checks stay off: the sweep's four-lane values, inlined by
# force, would each get their own poisoning, which triples the compile time
# of its bodies, and the library never hands out the address of a local.
# Heap, stack and global overflows, use after free and leaks are all seen.
set(ZEMBRIK_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer -fno-sanitize-address-use-after-scope)
