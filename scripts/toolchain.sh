# Sourced by the scripts that install or use the fuzz build's compiler: one clang version that
# Debian 12 and Debian 13 both offer, named here only.
BRINDLECAP_CLANG_VERSION=19
