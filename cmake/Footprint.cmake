# Keeps both build folders small: debug sections are stored compressed in
# objects and programs (about a quarter of their size), the sanitizer build
# keeps line tables only (enough for its reports' stack traces), relative
# relocations are packed (the sanitizer's check data holds about a million
# pointers per program), and static libraries are thin archives that point at
# their objects instead of copying them. Two full builds of the tree
# otherwise took 14 GB.
add_compile_options(-gz)
add_link_options(-gz LINKER:-z,pack-relative-relocs)
if(TAVRINE_SANITIZE)
    add_compile_options(-g1)
endif()
foreach(_lang C CXX)
    set(CMAKE_${_lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${_lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()
