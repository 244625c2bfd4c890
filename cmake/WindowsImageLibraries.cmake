# libpng and libjpeg for a Windows build of JUCE 7. Debian strips JUCE's bundled copies (its juce_core.h turns
# JUCE_INCLUDE_PNGLIB_CODE and JUCE_INCLUDE_JPEGLIB_CODE off, so juce_graphics includes <png.h> and
# <jpeglib.h>) and packages neither library for mingw-w64, so the build makes them from Debian's own source
# packages (apt-get source, which needs deb-src lines: scripts/install-dependencies adds them) with the same
# toolchain, once, into the build folder:
#
#   include (cmake/WindowsImageLibraries.cmake)
#   zav_windows_image_libraries (target)    # links target with both and zlib (libz-mingw-w64-dev)
#
# A later configure of the same folder finds them built and pays nothing.

set (ZAV_IMAGE_LIBRARIES_DIR ${CMAKE_BINARY_DIR}/image-libraries)

# Fetches Debian's source package into ZAV_IMAGE_LIBRARIES_DIR/source/<folder> unless it is there already.
function (_zav_fetch_source package folder)
    set (source ${ZAV_IMAGE_LIBRARIES_DIR}/source)

    if (EXISTS ${source}/${folder}/CMakeLists.txt)
        return()
    endif()

    file (MAKE_DIRECTORY ${source}/download)
    message (STATUS "WindowsImageLibraries: fetching Debian's source of ${package}")
    execute_process (COMMAND apt-get source -qq ${package} WORKING_DIRECTORY ${source}/download
                     RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE errors)
    file (GLOB entries LIST_DIRECTORIES true ${source}/download/*)
    set (unpacked)

    foreach (entry IN LISTS entries)
        if (IS_DIRECTORY ${entry})
            list (APPEND unpacked ${entry})
        endif()
    endforeach()

    if (failed OR NOT unpacked)
        message (FATAL_ERROR "apt-get source ${package} failed (it needs deb-src lines, which "
                             "scripts/install-dependencies adds):\n${errors}")
    endif()

    list (GET unpacked 0 tree)
    file (RENAME ${tree} ${source}/${folder})
    file (REMOVE_RECURSE ${source}/download)
endfunction()

# Configures, builds and installs one library into ZAV_IMAGE_LIBRARIES_DIR, static and without its programs
# where it has a switch for them.
function (_zav_build_library folder archive)
    if (EXISTS ${ZAV_IMAGE_LIBRARIES_DIR}/lib/${archive})
        return()
    endif()

    set (tree ${ZAV_IMAGE_LIBRARIES_DIR}/build/${folder})
    message (STATUS "WindowsImageLibraries: building ${archive}")
    set (steps "-S;${ZAV_IMAGE_LIBRARIES_DIR}/source/${folder};-B;${tree};-G;${CMAKE_GENERATOR};-Wno-dev"
               "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE};-DCMAKE_BUILD_TYPE=Release"
               "-DCMAKE_INSTALL_PREFIX=${ZAV_IMAGE_LIBRARIES_DIR}" "${ARGN}")
    list (JOIN steps ";" configure)

    # One step at a time: execute_process runs the commands it is given at once, as a pipe.
    foreach (step IN ITEMS "${configure}" "--build;${tree}" "--install;${tree}")
        execute_process (COMMAND ${CMAKE_COMMAND} ${step} RESULT_VARIABLE failed OUTPUT_VARIABLE output
                         ERROR_VARIABLE output)

        if (failed)
            message (FATAL_ERROR "building ${archive} for Windows failed:\n${output}")
        endif()
    endforeach()
endfunction()

function (zav_windows_image_libraries target)
    _zav_fetch_source (libpng1.6 libpng)
    _zav_fetch_source (libjpeg-turbo libjpeg)
    _zav_build_library (libpng libpng16.a -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF)
    # libjpeg-turbo's SIMD code needs nasm; JUCE decodes no image while a plug-in is scanned.
    _zav_build_library (libjpeg libjpeg.a -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF)
    # JUCE's loader includes jpeglib.h with JPEG_INTERNALS defined, which takes the private header too, and
    # inside a namespace of its own, whose boolean it names: the library's Windows configuration leaves that
    # type to windows.h's global one once windows.h is read, which JUCE's has been. The same unsigned char.
    set (include ${ZAV_IMAGE_LIBRARIES_DIR}/include)
    file (COPY ${ZAV_IMAGE_LIBRARIES_DIR}/source/libjpeg/jpegint.h DESTINATION ${include})
    file (READ ${include}/jconfig.h configuration)
    string (REPLACE "#ifndef __RPCNDR_H__" "#if 1" configuration "${configuration}")
    file (WRITE ${include}/jconfig.h "${configuration}")

    find_package (ZLIB REQUIRED)
    target_include_directories (${target} SYSTEM PRIVATE ${ZAV_IMAGE_LIBRARIES_DIR}/include)
    target_link_libraries (${target} PRIVATE ${ZAV_IMAGE_LIBRARIES_DIR}/lib/libpng16.a
                                             ${ZAV_IMAGE_LIBRARIES_DIR}/lib/libjpeg.a ZLIB::ZLIB)
endfunction()
