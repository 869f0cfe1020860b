# lumarest.exe's resources: the icon, the version information and the application manifest, compiled
# by windres (mingw) or rc (MSVC). The icon is drawn from the program's SVG at build time: rsvg-convert
# renders each size and icotool (icoutils) puts them in one .ico, the 256-pixel image as PNG as Windows
# expects it.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)
set(icon_svg ${CMAKE_SOURCE_DIR}/packaging/linux/lumarest.svg)
set(icon_dir ${CMAKE_BINARY_DIR}/packaging/icon)
set(LUMAREST_ICON ${icon_dir}/lumarest.ico)
set(icon_images)
set(render_commands)
foreach(size 16 24 32 48 64 128 256)
    list(APPEND icon_images ${icon_dir}/${size}.png)
    list(APPEND render_commands COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${icon_dir}/${size}.png ${icon_svg})
endforeach()
list(POP_BACK icon_images icon_large)
add_custom_command(OUTPUT ${LUMAREST_ICON}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
    ${render_commands}
    COMMAND ${ICOTOOL} -c -o ${LUMAREST_ICON} ${icon_images} -r ${icon_large}
    DEPENDS ${icon_svg} VERBATIM)

set(LUMAREST_MANIFEST ${CMAKE_SOURCE_DIR}/packaging/windows/lumarest.manifest)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/lumarest.rc.in ${CMAKE_BINARY_DIR}/packaging/lumarest.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/packaging/lumarest.rc PROPERTIES
    OBJECT_DEPENDS "${LUMAREST_ICON};${LUMAREST_MANIFEST}")
target_sources(lumarest PRIVATE ${CMAKE_BINARY_DIR}/packaging/lumarest.rc)
if(MSVC)
    # The manifest comes from the resources; the linker's own would be a second one.
    target_link_options(lumarest PRIVATE /MANIFEST:NO)
endif()
