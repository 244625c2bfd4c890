# Release settings for a program that a host starts once per plug-in file, so that its start-up costs little.
# Most of that cost is page faults and the loading of shared libraries, not instructions:
#
#   include (cmake/ReleaseTuning.cmake)
#   zav_tune_release (LIBRARY scanner_core PROGRAM ZavPluginScanner)
#
# Call it after both targets exist. Every setting applies to the Release configuration only, nothing changes
# under ZAV_SANITIZE, and each setting can be switched off on its own to measure what it buys (see
# bench/README.md for the figures).

option (ZAV_TUNE_STATIC_IMAGE_LIBRARIES "Link freetype, libpng, libjpeg, brotli and zlib in statically" ON)
option (ZAV_TUNE_POSITION_DEPENDENT "Build position-dependent code and programs, not PIEs" OFF)
option (ZAV_TUNE_SECTIONS "Give each function its own section and let the linker drop the unused ones" ON)
option (ZAV_TUNE_SIZE "Optimise for size (-Os) instead of JUCE's -O3" ON)
mark_as_advanced (ZAV_TUNE_STATIC_IMAGE_LIBRARIES ZAV_TUNE_POSITION_DEPENDENT ZAV_TUNE_SECTIONS ZAV_TUNE_SIZE)

# The static archives of JUCE's image and font libraries in link order, or nothing when one is missing.
function (_zav_image_archives result)
    set (archives)

    foreach (name freetype png16 jpeg brotlidec brotlicommon z)
        find_library (ZAV_ARCHIVE_${name} NAMES lib${name}.a)
        mark_as_advanced (ZAV_ARCHIVE_${name})

        if (NOT ZAV_ARCHIVE_${name})
            message (STATUS "ReleaseTuning: lib${name}.a not found, so the image libraries stay shared")
            set (${result} "" PARENT_SCOPE)
            return()
        endif()

        list (APPEND archives ${ZAV_ARCHIVE_${name}})
    endforeach()

    set (${result} ${archives} PARENT_SCOPE)
endfunction()

function (zav_tune_release)
    cmake_parse_arguments (TUNE "" "LIBRARY;PROGRAM" "" ${ARGN})

    if (ZAV_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
        return()
    endif()

    set (release $<CONFIG:Release>)

    # With a section per function the linker drops most of the GUI code that the VST host module pulls in.
    if (ZAV_TUNE_SECTIONS)
        target_compile_options (${TUNE_LIBRARY} PRIVATE $<${release}:-ffunction-sections -fdata-sections>)
        target_compile_options (${TUNE_PROGRAM} PRIVATE $<${release}:-ffunction-sections -fdata-sections>)
        target_link_options (${TUNE_PROGRAM} PRIVATE $<${release}:LINKER:--gc-sections>)
    endif()

    # A position-dependent program relocates none of its own code and data at start: 21 page faults and
    # 0.2-0.3 ms fewer a scan than a PIE (its 7 000 relative relocations write to the pages of vtables and
    # data). The program is a PIE all the same, as Debian builds every program, for address randomisation;
    # packing the relocations (-z pack-relative-relocs) saved one fault, so it is not done. With
    # ZAV_TUNE_POSITION_DEPENDENT the library's code is not position-independent either, so everything that
    # links it is linked the same way.
    if (ZAV_TUNE_POSITION_DEPENDENT)
        target_compile_options (${TUNE_LIBRARY} PRIVATE $<${release}:-fno-pie>)
        target_compile_options (${TUNE_PROGRAM} PRIVATE $<${release}:-fno-pie>)
        target_link_options (${TUNE_LIBRARY} INTERFACE $<${release}:-no-pie>)
    endif()

    # The C++ runtime stays shared on purpose: a plug-in throws with the shared runtime, and JUCE's catch in
    # the scanner behaves only when both use the same one. With -static-libstdc++ an exception thrown from
    # effOpen ends the scan with another message, and with -static-libgcc too one thrown from the entry
    # point aborts the scan.

    # JUCE's graphics code refers to these libraries from code that a scan never runs (a scan draws no
    # image and no text). Linked in, that code costs nothing until it runs; as Debian's shared libraries
    # (six of them, with libpng's and freetype's own) they cost 34 page faults and 0.7-1.0 ms at every
    # start, a third of the scanner's fixed cost. Only the program takes the archives: they are not built
    # for shared objects, so a shared object (a JUCE plug-in among the test fixtures) keeps the shared
    # libraries. The program's ZAV_STATIC_IMAGE_ARCHIVES property lists the archives it links; packaging/
    # adds their notices to the copyright file and the package's lintian overrides.
    if (ZAV_TUNE_STATIC_IMAGE_LIBRARIES)
        _zav_image_archives (archives)
        set_target_properties (${TUNE_PROGRAM} PROPERTIES ZAV_STATIC_IMAGE_LIBRARIES ON
                                                          ZAV_STATIC_IMAGE_ARCHIVES "${archives}")
        set (release "$<AND:${release},$<BOOL:$<TARGET_PROPERTY:ZAV_STATIC_IMAGE_LIBRARIES>>>")

        foreach (dependency pkgconfig_JUCE_IMG_LINUX_DEPS pkgconfig_juce_graphics_LINUX_DEPS)
            if (archives AND TARGET ${dependency})
                get_target_property (libraries ${dependency} INTERFACE_LINK_LIBRARIES)
                set (chosen)

                foreach (library IN LISTS libraries)
                    list (APPEND chosen "$<$<NOT:${release}>:${library}>")
                endforeach()

                foreach (archive IN LISTS archives)
                    list (APPEND chosen "$<${release}:${archive}>")
                endforeach()

                set_target_properties (${dependency} PROPERTIES INTERFACE_LINK_LIBRARIES "${chosen}")
            endif()
        endforeach()

        set (release $<CONFIG:Release>)
    endif()

    # Smaller code touches fewer pages. juce_recommended_config_flags adds -O3 after a target's own options,
    # so the choice is made in that target, and it reaches every target that links it.
    if (ZAV_TUNE_SIZE AND TARGET juce_recommended_config_flags)
        get_target_property (options juce_recommended_config_flags INTERFACE_COMPILE_OPTIONS)
        list (TRANSFORM options REPLACE "^\\$<\\$<CONFIG:Release>:-O3>$" "$<$<CONFIG:Release>:-Os>")
        set_target_properties (juce_recommended_config_flags PROPERTIES INTERFACE_COMPILE_OPTIONS "${options}")
        target_compile_options (${TUNE_LIBRARY} PRIVATE $<${release}:-Os>)
        target_compile_options (${TUNE_PROGRAM} PRIVATE $<${release}:-Os>)
    endif()

    # Shared libraries that end up unused are not loaded.
    target_link_options (${TUNE_PROGRAM} PRIVATE $<${release}:LINKER:--as-needed LINKER:-O1>)
endfunction()
