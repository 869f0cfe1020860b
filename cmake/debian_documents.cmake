# What Debian asks of a package beside the program: /usr/share/doc/lumarest with the machine-readable
# copyright, the changelog and the notices of the libraries, and the manual page. A native package
# (its version has no Debian revision), so the changelog is changelog.gz; compressed with gzip -9n,
# which leaves out the name and time stamp that would make two builds differ.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/lumarest)
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/linux/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^lumarest \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/linux/changelog has no entry for ${PROJECT_VERSION} at its top: ${changelog_head}")
endif()
find_program(GZIP_PROGRAM gzip REQUIRED)
set(debian_documents)
foreach(document packaging/linux/changelog packaging/lumarest.1)
    get_filename_component(name ${document} NAME)
    set(compressed ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
        COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_SOURCE_DIR}/${document} > ${compressed}
        DEPENDS ${CMAKE_SOURCE_DIR}/${document} VERBATIM)
    list(APPEND debian_documents ${compressed})
endforeach()
add_custom_target(debian_documents ALL DEPENDS ${debian_documents})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/copyright ${notices} ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${doc_dir})
install(FILES ${CMAKE_BINARY_DIR}/packaging/lumarest.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
