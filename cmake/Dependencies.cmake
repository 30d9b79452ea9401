# Debian bookworm libraries; nothing is downloaded at build time.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3.2 REQUIRED)
pkg_check_modules(GMP REQUIRED IMPORTED_TARGET gmp)
pkg_check_modules(GMPXX REQUIRED IMPORTED_TARGET gmpxx)
# Debian's interpreter, whose headers and library python3-dev installs (a python3 earlier on PATH
# may be another build without them).
if(NOT DEFINED PYTHON_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(PYTHON_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python whose library is embedded")
endif()
find_package(pybind11 2.10 CONFIG REQUIRED)

if(VANTREL_BUILD_GUI)
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS gl propgrid aui core base)
  # Debian ships no wxWidgetsConfig.cmake and CMake 3.25's module has no imported target.
  add_library(wx_all INTERFACE)
  target_include_directories(wx_all SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(wx_all INTERFACE ${wxWidgets_DEFINITIONS})
  target_compile_options(wx_all INTERFACE ${wxWidgets_CXX_FLAGS})
  target_link_libraries(wx_all INTERFACE ${wxWidgets_LIBRARIES})
  pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
  # Plots: PLplot's wxWidgets window and its C++ stream (the driver comes as a run-time plug-in).
  pkg_check_modules(PLPLOT REQUIRED IMPORTED_TARGET plplot-wxwidgets plplot-c++)
endif()

if(VANTREL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VANTREL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
