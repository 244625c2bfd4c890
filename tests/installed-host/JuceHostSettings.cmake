# What a JUCE host outside the project's tree sets to scan the four formats through the host library, shared by
# this folder's host, tests/source-host's and bench/host/juce8's: JUCE's plug-in hosts, no browser or
# network, and the VST2 interface over fst-dev with what JUCE's VST2 host needs beyond fst (vst2/ says what).
function (zav_juce_host_settings target)
    target_compile_definitions (${target} PRIVATE
        JUCE_STANDALONE_APPLICATION=1
        JUCE_PLUGINHOST_VST=1
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_PLUGINHOST_LADSPA=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_DISABLE_JUCE_VERSION_PRINTING=1)
    target_include_directories (${target} BEFORE PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/vst2)
    target_link_libraries (${target} PRIVATE
        ZavPluginScanner::host
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)
endfunction()

# The host's JUCE: ZAV_JUCE_SOURCE's folder added from source, or else an installed JUCE. A macro, so that
# what find_package sets is the host's.
macro (zav_add_host_juce)
    if (ZAV_JUCE_SOURCE)
        # The modules alone: this host needs none of JUCE's tools, which JUCE would otherwise build while
        # configuring.
        set (JUCE_MODULES_ONLY ON CACHE BOOL "" FORCE)
        add_subdirectory (${ZAV_JUCE_SOURCE} juce EXCLUDE_FROM_ALL)
    else()
        find_package (JUCE CONFIG REQUIRED)
    endif()
endmacro()
