# The warnings of our own sources. They are fatal only where ZAV_FATAL_WARNINGS is set: in this project's own
# build, not in a host's that builds these sources with a compiler of its choice (cmake/HostTree.cmake).

# JUCE's recommended warnings apply to the scanner's code and its tests; they are fatal only in our own
# sources, not in JUCE's, which reach a target through the modules' interface sources, not its SOURCES.
function (zav_own_sources)
    if (NOT ZAV_FATAL_WARNINGS)
        return()
    endif()

    foreach (target IN LISTS ARGN)
        get_target_property (sources ${target} SOURCES)
        set_source_files_properties (${sources} PROPERTIES COMPILE_OPTIONS -Werror)
    endforeach()
endfunction()

# Our JUCE-free code (protocol/, util/, client/, zav-scan/) takes this stricter set. GCC 12 reports
# std::regex and std::function members as maybe-uninitialized under the sanitizers, wrongly; clang has no
# such warning and rejects the option.
set (ZAV_PLAIN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
                        $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>
                        $<$<BOOL:${ZAV_FATAL_WARNINGS}>:-Werror>)
