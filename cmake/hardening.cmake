# The hardening Debian gives its own packages, for every program and helper:
# stack protector, _FORTIFY_SOURCE, full RELRO and a non-executable stack.
# Position independence is chosen per deliverable instead. --as-needed keeps
# the C++ runtime out of programs that use none of it.
add_library(demo_hardening INTERFACE)
target_compile_options(demo_hardening INTERFACE
    -O2 -fstack-protector-strong -Wformat -Werror=format-security)
target_compile_definitions(demo_hardening INTERFACE _FORTIFY_SOURCE=2)
target_link_options(demo_hardening INTERFACE
    LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack LINKER:--as-needed)
