# Links with LLVM's linker when Debian's lld-16 is there: the build links
# some 140 programs and libraries with compressed debug sections, which GNU ld
# does on one thread at about a third of lld's speed. lld 16 is the first
# Debian release of it that packs relative relocations as Footprint.cmake
# asks. GCC takes the linker by name from its search path, hence -B.
find_program(TAVRINE_LLD ld.lld PATHS /usr/lib/llvm-16/bin NO_DEFAULT_PATH)
if(TAVRINE_LLD)
    get_filename_component(_lld_dir ${TAVRINE_LLD} DIRECTORY)
    add_link_options(-B${_lld_dir}/ -fuse-ld=lld)
endif()
