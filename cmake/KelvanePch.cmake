# Precompiled headers shared across targets. Most translation units spend far
# longer parsing the Qt Widgets, QCustomPlot and GoogleTest headers than
# compiling their own code, so four small host targets each precompile one
# set of headers once and every target of the same flavour reuses it:
#   KelvanePchQt          libraries and programs on Qt Widgets (standard
#                         library, Qt Core, Gui, Widgets, QCustomPlot);
#   KelvanePchQtTest      test programs and helpers on Qt Widgets (the same
#                         plus GoogleTest and GoogleMock; defined in tests/);
#   KelvanePchQtCoreTest  test programs on Qt without Widgets (standard
#                         library, GoogleTest and GoogleMock, built with Qt
#                         Core's flags; no Qt header, so Qt's keyword macros
#                         stay out of code that does not include Qt);
#   KelvanePchTest        test programs without Qt (the same, built as an
#                         executable's code, as those programs are).
# GCC takes a precompiled header only when the code generation flags match
# (-fPIC/-fPIE, optimisation) and no macro it uses is defined differently, so
# targets are sorted by what they link; -Winvalid-pch reports any that GCC
# refuses (it then parses the headers as usual, nothing breaks). Libraries
# without Qt Widgets (Base, Telemox, Heliond, the platform, the presenters on
# Qt Core) keep their plain build: loading the large header would cost them
# about what it saves. Turn the option off to build without them, e.g. to
# check that every file includes what it uses.
option(KELVANE_PRECOMPILED_HEADERS "Share precompiled Qt and GoogleTest headers across targets" ON)

if(NOT KELVANE_PRECOMPILED_HEADERS)
  return()
endif()

add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)

# ccache caches compilations that use a precompiled header only with this
# sloppiness (it cannot see the macros inside the .gch).
if(KELVANE_CCACHE AND CMAKE_CXX_COMPILER_LAUNCHER STREQUAL KELVANE_CCACHE)
  find_program(KELVANE_ENV env)
  if(KELVANE_ENV)
    set(CMAKE_CXX_COMPILER_LAUNCHER "${KELVANE_ENV};CCACHE_SLOPPINESS=pch_defines,time_macros;${KELVANE_CCACHE}")
  endif()
endif()

set(KELVANE_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <filesystem>
  <fstream> <functional> <limits> <map> <memory> <mutex> <optional> <set> <span>
  <string> <string_view> <thread> <utility> <vector>)

# Named with their module so that a file which gets the headers parsed rather
# than precompiled (a refused header) still finds them.
set(KELVANE_PCH_QT_HEADERS
  <QtCore/QByteArray> <QtCore/QCoreApplication> <QtCore/QDateTime>
  <QtCore/QEventLoop> <QtCore/QFile> <QtCore/QJsonArray> <QtCore/QJsonDocument>
  <QtCore/QJsonObject> <QtCore/QList> <QtCore/QObject> <QtCore/QPointer>
  <QtCore/QString> <QtCore/QStringList> <QtCore/QTimeZone> <QtCore/QTimer>
  <QtCore/QUrl> <QtGui/QPainter> <QtGui/QPainterPath> <QtWidgets/QApplication>
  <QtWidgets/QHBoxLayout> <QtWidgets/QLabel> <QtWidgets/QPushButton>
  <QtWidgets/QVBoxLayout> <QtWidgets/QWidget> <qcustomplot.h>)

set(KELVANE_PCH_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)

# The headers of each set, for C++ only (a precompiled header is made for one
# language; a target's C files keep their plain build).
function(kelvane_pch_headers out)
  set(_list ${ARGN})
  list(TRANSFORM _list PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM _list APPEND ">")
  set(${out} ${_list} PARENT_SCOPE)
endfunction()

# kelvane_pch_host(<name> HEADERS <headers...> LIBS <libraries...>)
# A target that only builds the precompiled header of <headers>. GCC refuses
# the header in a file compiled without one of the macros it was built with,
# so the host takes only the flags and macros every target of its flavour has
# (those of <libraries>, e.g. Qt6::Core) and just the include folders of Qt
# Gui, Widgets and Print Support (whose QT_*_LIB macros not every target has).
function(kelvane_pch_host name)
  cmake_parse_arguments(ARG "" "" "HEADERS;LIBS" ${ARGN})
  add_library(${name} OBJECT "${PROJECT_SOURCE_DIR}/cmake/pch/PchHost.cpp")
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if("Qt6::Core" IN_LIST ARG_LIBS)
    target_include_directories(${name} SYSTEM PRIVATE
      $<TARGET_PROPERTY:Qt6::Gui,INTERFACE_INCLUDE_DIRECTORIES>
      $<TARGET_PROPERTY:Qt6::Widgets,INTERFACE_INCLUDE_DIRECTORIES>
      $<TARGET_PROPERTY:Qt6::PrintSupport,INTERFACE_INCLUDE_DIRECTORIES>)
  endif()
  kelvane_pch_headers(_headers ${ARG_HEADERS})
  target_precompile_headers(${name} PRIVATE ${_headers})
endfunction()

kelvane_pch_host(KelvanePchQt
  HEADERS ${KELVANE_PCH_STD_HEADERS} ${KELVANE_PCH_QT_HEADERS}
  LIBS Qt6::Core)

# True when <target> links, directly or through other targets, a library
# whose name starts with <prefix>.
function(_kelvane_links_prefix target prefix out)
  set(_seen "")
  set(_queue "")
  get_target_property(_libs ${target} LINK_LIBRARIES)
  if(_libs)
    list(APPEND _queue ${_libs})
  endif()
  set(_found FALSE)
  while(_queue)
    list(POP_FRONT _queue _lib)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _lib "${_lib}")
    if(_lib MATCHES "^\\$<" OR _lib IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen "${_lib}")
    if(_lib MATCHES "^${prefix}")
      set(_found TRUE)
      break()
    endif()
    if(TARGET "${_lib}")
      get_target_property(_alias "${_lib}" ALIASED_TARGET)
      if(_alias)
        set(_lib "${_alias}")
      endif()
      get_target_property(_next "${_lib}" INTERFACE_LINK_LIBRARIES)
      if(_next)
        list(APPEND _queue ${_next})
      endif()
    endif()
  endwhile()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

function(_kelvane_collect_targets dir out)
  get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    _kelvane_collect_targets("${_sub}" _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

# Points every C++ target of the project at the shared precompiled header of
# its flavour. Called once, after every target is defined.
function(kelvane_apply_precompiled_headers)
  if(NOT KELVANE_PRECOMPILED_HEADERS)
    return()
  endif()
  _kelvane_collect_targets("${PROJECT_SOURCE_DIR}" _targets)
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(NOT _type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       OR _t MATCHES "^KelvanePch")
      continue()
    endif()
    get_target_property(_own ${_t} PRECOMPILE_HEADERS)
    get_target_property(_reuse ${_t} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(_vis ${_t} CXX_VISIBILITY_PRESET)
    if(_own OR _reuse OR _vis)
      continue()
    endif()
    _kelvane_links_prefix(${_t} "Qt6::Widgets" _widgets)
    _kelvane_links_prefix(${_t} "Qt6::" _qt)
    _kelvane_links_prefix(${_t} "GTest::" _gtest)
    set(_host "")
    if(_gtest AND _widgets)
      set(_host KelvanePchQtTest)
    elseif(_gtest AND _qt)
      set(_host KelvanePchQtCoreTest)
    elseif(_gtest AND _type STREQUAL "EXECUTABLE")
      set(_host KelvanePchTest)
    elseif(_widgets)
      set(_host KelvanePchQt)
    endif()
    if(_host AND NOT TARGET ${_host})
      set(_host "")
    endif()
    if(NOT _host)
      continue()
    endif()
    # A source with flags of its own (e.g. optimised in every build) would
    # not match the precompiled header: it parses its headers itself.
    get_target_property(_dir ${_t} SOURCE_DIR)
    get_target_property(_sources ${_t} SOURCES)
    foreach(_src IN LISTS _sources)
      if(_src MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH _src BASE_DIRECTORY "${_dir}")
      get_source_file_property(_opts "${_src}" DIRECTORY "${_dir}" COMPILE_OPTIONS)
      if(_opts)
        set_source_files_properties("${_src}" DIRECTORY "${_dir}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
    # A program's moc file is nearly always empty (its classes are in the
    # libraries): loading the large header would make it cost seconds.
    get_target_property(_automoc ${_t} AUTOMOC)
    if(_automoc AND _type STREQUAL "EXECUTABLE")
      get_target_property(_bin ${_t} BINARY_DIR)
      set_source_files_properties("${_bin}/${_t}_autogen/mocs_compilation.cpp" TARGET_DIRECTORY ${_t}
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    set_property(TARGET ${_t} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${_host})
  endforeach()
endfunction()
