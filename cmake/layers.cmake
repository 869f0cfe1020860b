# The layer check: every build fails when a file of src/<library>/ includes a header of another
# library of src/ that <library> does not link directly (its DEPS in src/<library>/CMakeLists.txt).
# A header reached only through another library is not enough: each library names what it uses.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
get_property(libraries GLOBAL PROPERTY LUMAREST_LIBRARIES)
set(rules)
set(watched)
foreach(library IN LISTS libraries)
    get_target_property(links lumarest_${library} LINK_LIBRARIES)
    set(linked)
    foreach(link IN LISTS links)
        if(link MATCHES "^lumarest_(.+)$" AND CMAKE_MATCH_1 IN_LIST libraries)
            list(APPEND linked ${CMAKE_MATCH_1})
        endif()
    endforeach()
    list(JOIN linked " " linked)
    string(APPEND rules "${library}: ${linked}\n")
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${library}/*.h
         ${CMAKE_SOURCE_DIR}/src/${library}/*.cpp ${CMAKE_SOURCE_DIR}/src/${library}/*.mm)
    list(APPEND watched ${files})
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/layers.txt "${rules}")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/layers.checked
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/check_layers.py ${CMAKE_BINARY_DIR}/layers.txt
            ${CMAKE_SOURCE_DIR}/src
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/layers.checked
    DEPENDS ${watched} ${CMAKE_BINARY_DIR}/layers.txt ${CMAKE_SOURCE_DIR}/cmake/check_layers.py
    COMMENT "Checking the includes of each library against what it links")
add_custom_target(layer_check ALL DEPENDS ${CMAKE_BINARY_DIR}/layers.checked)
