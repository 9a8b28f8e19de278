# About seventy programs link the whole runtime; lld links one with about a third of the
# processor time GNU ld takes. A machine without lld links with the compiler's default.
option(NX_USE_LLD "link with lld when it is installed" ON)
if(NX_USE_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld NX_HAVE_LLD)
  if(NX_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
