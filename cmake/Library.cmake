# libddm2it: the core and its C interface (include/ddm2it/ddm2it.h) as a
# shared library, libddm2it.so.1, that exports only the interface's ddm2it_
# names, and as a static library, libddm2it.a, both built from one set of
# position-independent objects compiled with hidden visibility. Installed with
# its header, ddm2it.pc for pkg-config and a CMake package, in three
# components: "library" (the shared library), "development" (the rest) and,
# for everything else the build installs, "program".
#
# On Windows: ddm2it.dll, which exports the functions that the header marks
# dllexport and nothing else, with its import library lib/libddm2it.dll.a and
# the header, for the release archive (packaging/windows.cmake).

# The ABI's number: the shared library's SONAME is libddm2it.so.${DDM2IT_ABI_VERSION}.
# Raise it, with the header's DDM2IT_VERSION_MAJOR and the baseline of
# tests/library/abi/, whenever a change breaks programs linked against it.
set(DDM2IT_ABI_VERSION 1)

file(GLOB DDM2IT_LIBRARY_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/library/*.cpp)
add_library(ddm2it_library_objects OBJECT ${DDM2IT_CORE_SOURCES} ${DDM2IT_LIBRARY_SOURCES})
target_include_directories(ddm2it_library_objects
    PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(ddm2it_library_objects PRIVATE DDM2IT_BUILDING_LIBRARY
                                                          DDM2IT_VERSION="${PROJECT_VERSION}")
target_link_libraries(ddm2it_library_objects PRIVATE ddm2it_warnings)
set_target_properties(ddm2it_library_objects PROPERTIES
    POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
add_dependencies(ddm2it_library_objects ddm2it_web_library_check)

if(WIN32)
    # Linked statically, as the program is (cmake/mingw-w64.cmake): the DLL
    # needs no DLL of the toolchain's, and exports none of the runtime's names.
    add_library(ddm2it_shared SHARED $<TARGET_OBJECTS:ddm2it_library_objects>)
    set_target_properties(ddm2it_shared PROPERTIES OUTPUT_NAME ddm2it EXPORT_NAME ddm2it PREFIX ""
                                                   VERSION ${PROJECT_VERSION})
    target_include_directories(ddm2it_shared PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
    target_link_options(ddm2it_shared PRIVATE -static -Wl,--exclude-libs,ALL -Wl,--no-undefined)
    install(TARGETS ddm2it_shared RUNTIME DESTINATION . ARCHIVE DESTINATION lib)
    install(FILES ${PROJECT_SOURCE_DIR}/include/ddm2it/ddm2it.h DESTINATION include/ddm2it)
    return()
endif()

set(DDM2IT_VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/ddm2it.map)
add_library(ddm2it_shared SHARED $<TARGET_OBJECTS:ddm2it_library_objects>)
set_target_properties(ddm2it_shared PROPERTIES
    OUTPUT_NAME ddm2it EXPORT_NAME ddm2it VERSION ${PROJECT_VERSION} SOVERSION ${DDM2IT_ABI_VERSION}
    LINK_DEPENDS ${DDM2IT_VERSION_SCRIPT})
target_link_options(ddm2it_shared PRIVATE -Wl,--version-script=${DDM2IT_VERSION_SCRIPT} -Wl,--no-undefined)

add_library(ddm2it_static STATIC $<TARGET_OBJECTS:ddm2it_library_objects>)
set_target_properties(ddm2it_static PROPERTIES OUTPUT_NAME ddm2it EXPORT_NAME ddm2it_static)
# The static library holds one object, its objects linked together, in which
# the names of the C++ inside are made local (cmake/localize_hidden.cmake): a
# program that links it sees the interface's ddm2it_ names and nothing else
# but the weak copies of inline functions and templates that any C++ object
# has, much as a program that links the shared library does.
set(merged_object ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/ddm2it_static.dir/ddm2it.o)
add_custom_command(TARGET ddm2it_static POST_BUILD
    COMMAND ${CMAKE_LINKER} -r -o ${merged_object} --whole-archive $<TARGET_FILE:ddm2it_static>
    COMMAND ${CMAKE_COMMAND} -DOBJECT=${merged_object} -DREADELF=${CMAKE_READELF} -DOBJCOPY=${CMAKE_OBJCOPY}
            -P ${PROJECT_SOURCE_DIR}/cmake/localize_hidden.cmake
    COMMAND ${CMAKE_COMMAND} -E rm -f $<TARGET_FILE:ddm2it_static>
    COMMAND ${CMAKE_AR} qc $<TARGET_FILE:ddm2it_static> ${merged_object}
    COMMAND ${CMAKE_RANLIB} $<TARGET_FILE:ddm2it_static>
    VERBATIM)
# A C program that links the static library needs the C++ runtime too.
target_link_libraries(ddm2it_static INTERFACE $<INSTALL_INTERFACE:stdc++> $<INSTALL_INTERFACE:m>)

foreach(library IN ITEMS ddm2it_shared ddm2it_static)
    target_include_directories(${library} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                                 $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()

install(TARGETS ddm2it_shared ddm2it_static EXPORT ddm2itTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/ddm2it/ddm2it.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ddm2it COMPONENT development)

# ddm2it.pc: relocatable (found from where pkg-config finds it) unless the
# build makes the Debian package, whose prefix is fixed.
if(DDM2IT_DEBIAN_PACKAGE)
    set(DDM2IT_PC_PREFIX_LINE "prefix=${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH DDM2IT_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
    string(REGEX REPLACE "/$" "" DDM2IT_PC_PREFIX "${DDM2IT_PC_PREFIX}")
    set(DDM2IT_PC_PREFIX_LINE "prefix=\${pcfiledir}/${DDM2IT_PC_PREFIX}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/ddm2it.pc.in ${PROJECT_BINARY_DIR}/ddm2it.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ddm2it.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

include(CMakePackageConfigHelpers)
set(DDM2IT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ddm2it)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ddm2itConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/ddm2itConfig.cmake INSTALL_DESTINATION ${DDM2IT_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ddm2itConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(EXPORT ddm2itTargets NAMESPACE ddm2it:: DESTINATION ${DDM2IT_CMAKE_DIR} COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/ddm2itConfig.cmake ${PROJECT_BINARY_DIR}/ddm2itConfigVersion.cmake
        DESTINATION ${DDM2IT_CMAKE_DIR} COMPONENT development)
