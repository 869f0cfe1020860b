# The DLLs a mingw-built lumarest.exe loads that are not part of Windows, for the deployment folder
# and for running the test programs under Wine: Qt's, libzip's, Debian's mingw zlib and mingw's runtime.
# LUMAREST_WINDOWS_DLL_DIRS: the folders that hold them.
get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
get_filename_component(qt_bin_dir ${qt_core_dll} DIRECTORY)
get_filename_component(qt_plugin_dir ${qt_bin_dir}/../plugins ABSOLUTE)
set(mingw_runtime_dlls)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll zlib1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
        message(FATAL_ERROR "mingw's ${dll} not found (libz-mingw-w64 and g++-mingw-w64-x86-64-posix)")
    endif()
    list(APPEND mingw_runtime_dlls ${found})
endforeach()
set(LUMAREST_WINDOWS_DLL_DIRS ${qt_bin_dir})
foreach(dll IN LISTS mingw_runtime_dlls)
    get_filename_component(dir ${dll} DIRECTORY)
    list(APPEND LUMAREST_WINDOWS_DLL_DIRS ${dir})
endforeach()
list(REMOVE_DUPLICATES LUMAREST_WINDOWS_DLL_DIRS)

# lumarest_install_windows_runtime(DESTINATION): the DLLs and Qt plugins beside the program.
function(lumarest_install_windows_runtime destination)
    set(qt_dlls)
    foreach(module Core Gui Widgets Network WebSockets)
        list(APPEND qt_dlls $<TARGET_FILE:Qt6::${module}>)
    endforeach()
    install(FILES ${qt_dlls} $<TARGET_FILE:libzip::zip> ${mingw_runtime_dlls} DESTINATION ${destination})
    install(FILES ${qt_plugin_dir}/platforms/qwindows.dll DESTINATION ${destination}/platforms)
    install(FILES ${qt_plugin_dir}/styles/qwindowsvistastyle.dll DESTINATION ${destination}/styles)
    install(FILES ${qt_plugin_dir}/tls/qschannelbackend.dll ${qt_plugin_dir}/tls/qcertonlybackend.dll
        DESTINATION ${destination}/tls)
    install(DIRECTORY ${qt_plugin_dir}/imageformats DESTINATION ${destination})
    lumarest_strip_windows_runtime(${destination})
endfunction()

# `cmake --install --strip` strips only the targets of this build: the copied DLLs too.
function(lumarest_strip_windows_runtime destination)
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            file(GLOB_RECURSE dlls \"\${CMAKE_INSTALL_PREFIX}/${destination}/*.dll\")
            foreach(dll IN LISTS dlls)
                execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${dll}\" COMMAND_ERROR_IS_FATAL ANY)
            endforeach()
        endif()")
endfunction()
