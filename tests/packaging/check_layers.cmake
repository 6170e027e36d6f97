# Fails when an include climbs the tree's layering backwards or reaches sideways into another product.
# Run with -DROOT=<a source tree>.
#
# Inside the driver (driver/src/), a file may include headers of its own folder and of the layers below:
#   platform (0) -> core (1) -> attributes (2) -> functions/<area>, services (3) -> session (4)
# Folders of one layer do not include each other.
#
# Each product includes only from the folders its row in kProducts names (its own first). An include is
# resolved by name as the compiler would find it: beside the including file, else any header of the tree
# whose path ends with the included name; a name the tree has nowhere (the system's, a generated header) is
# outside the tree and allowed. So the engine, VISA and the emulator know no driver, the runner and the
# examples know only public headers, the tools public headers, the driver's search library and
# runtime/common, and nothing includes tools/. The same rows bound the folders a product's CMake files name,
# so that no program builds another product's source by path.
#
# The Python package loads its libraries through ctypes by file name. What a text check can see of that:
# it changes no import path and imports nothing by file location; no string of it names a folder of a build
# tree (build, build32, build-*) or of the sources (src, driver/, runtime/); a string naming a shared
# library is a bare file name.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P check_layers.cmake")
endif()

# The public headers: the driver's, the engine's and VISA's (what a program that uses the driver includes).
set(kPublic driver/include runtime/ivi/include runtime/visa/include)
# Product folder, then the folders it may include from. A file belongs to the longest folder that holds it.
set(kProducts driver/search driver runtime runner tools emulator examples)
set(kMayUse_driver/search driver/search driver/include runtime/visa/include)
set(kMayUse_driver driver ${kPublic} runtime/common)
set(kMayUse_runtime runtime)
set(kMayUse_runner runner ${kPublic} runtime/common)
set(kMayUse_tools tools ${kPublic} runner/include driver/search runtime/common)
set(kMayUse_emulator emulator runtime/common)
set(kMayUse_examples examples ${kPublic} runner/include)

set(violations "")

# The lines of a file as a list. Brackets, semicolons and backslashes would split or join list elements,
# so they are read as parentheses, commas and slashes; nothing this check looks for contains them.
function(kt_lines path out)
  file(READ ${path} text)
  string(REPLACE "\\" "/" text "${text}")
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The product folder a tree path belongs to, or "".
function(kt_product_of path out)
  set(found "")
  foreach(product IN LISTS kProducts)
    string(LENGTH "${found}" found_length)
    string(LENGTH "${product}" length)
    if((path MATCHES "^${product}/") AND length GREATER found_length)
      set(found ${product})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# True when `path` lies in one of the folders `product` may use.
function(kt_may_use product path out)
  foreach(folder IN LISTS kMayUse_${product})
    if(path MATCHES "^${folder}/")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

function(kt_refusal product out)
  list(JOIN kMayUse_${product} ", " folders)
  set(${out} "${product}/ may use only ${folders}" PARENT_SCOPE)
endfunction()

# Every header and source of the products, by file name, for resolving includes.
set(tree_files "")
foreach(product IN LISTS kProducts)
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${product}/*.h ${ROOT}/${product}/*.hpp ${ROOT}/${product}/*.c
       ${ROOT}/${product}/*.cpp)
  list(APPEND tree_files ${files})
endforeach()
list(REMOVE_DUPLICATES tree_files)
foreach(file IN LISTS tree_files)
  get_filename_component(name ${file} NAME)
  list(APPEND kt_named_${name} ${file})
endforeach()

# --- Inside the driver: one way through the layers -------------------------------------------------------

function(kt_layer_of folder out)
  if(folder STREQUAL "platform")
    set(${out} 0 PARENT_SCOPE)
  elseif(folder STREQUAL "core")
    set(${out} 1 PARENT_SCOPE)
  elseif(folder STREQUAL "attributes")
    set(${out} 2 PARENT_SCOPE)
  elseif(folder MATCHES "^functions/" OR folder STREQUAL "services")
    set(${out} 3 PARENT_SCOPE)
  elseif(folder STREQUAL "session")
    set(${out} 4 PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# The folder a driver path names: "functions/<area>" or its first component.
function(kt_folder_of path out)
  if(path MATCHES "^(functions/[a-z_]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  elseif(path MATCHES "^([a-z_]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(src ${ROOT}/driver/src)
file(GLOB_RECURSE driver_files RELATIVE ${src} ${src}/*.h ${src}/*.cpp)
foreach(file IN LISTS driver_files)
  kt_folder_of(${file} from)
  kt_layer_of("${from}" from_layer)
  if(from_layer STREQUAL "")
    list(APPEND violations "driver/src/${file}: not in a known layer")
    continue()
  endif()
  file(STRINGS ${src}/${file} lines REGEX "^#include \"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    kt_folder_of("${header}" to)
    if(to STREQUAL "")
      continue()  # the public, engine and VISA headers, the search library's
    endif()
    kt_layer_of("${to}" to_layer)
    if(to_layer STREQUAL "")
      list(APPEND violations "driver/src/${file}: includes ${header}, which is in no layer")
    elseif(NOT to STREQUAL from AND NOT to_layer LESS from_layer)
      list(APPEND violations "driver/src/${file} (${from}) includes ${header} (${to}): a layer includes only its own folder and the layers below it")
    endif()
  endforeach()
endforeach()

# --- Between products: each includes only from its folders ------------------------------------------------

foreach(file IN LISTS tree_files)
  kt_product_of(${file} product)
  get_filename_component(folder ${file} DIRECTORY)
  kt_lines(${ROOT}/${file} lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
      continue()
    endif()
    set(header ${CMAKE_MATCH_1})
    if(EXISTS ${ROOT}/${folder}/${header})
      file(RELATIVE_PATH beside ${ROOT} ${ROOT}/${folder}/${header})
      set(candidates ${beside})
    else()
      get_filename_component(name ${header} NAME)
      set(candidates "")
      foreach(candidate IN LISTS kt_named_${name})
        if(candidate STREQUAL header OR candidate MATCHES "/${header}$")
          list(APPEND candidates ${candidate})
        endif()
      endforeach()
    endif()
    if(NOT candidates)
      continue()  # outside the tree
    endif()
    set(allowed FALSE)
    foreach(candidate IN LISTS candidates)
      kt_may_use(${product} ${candidate} allowed)
      if(allowed)
        break()
      endif()
    endforeach()
    if(NOT allowed)
      list(GET candidates 0 where)
      kt_refusal(${product} why)
      list(APPEND violations "${file}:${number}: includes ${header}, which is ${where}: ${why}")
    endif()
  endforeach()
endforeach()

# The folders a product's CMake files name: ${CMAKE_SOURCE_DIR}/<folder>, ${KT_DRIVER_SOURCE_DIR} (the
# driver's sources). add_subdirectory only places a folder in the build, so its lines are not read.
foreach(product IN LISTS kProducts)
  file(GLOB_RECURSE cmake_files RELATIVE ${ROOT} ${ROOT}/${product}/CMakeLists.txt ${ROOT}/${product}/*.cmake)
  foreach(file IN LISTS cmake_files)
    kt_product_of(${file} owner)
    if(NOT owner STREQUAL product)
      continue()  # read with the product that holds it
    endif()
    kt_lines(${ROOT}/${file} lines)
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(line MATCHES "^[ \t]*#" OR line MATCHES "add_subdirectory")
        continue()
      endif()
      string(REGEX MATCHALL "\\$\\{(CMAKE|PROJECT)_SOURCE_DIR\\}/[^ \t\"\\$<>)]+|\\$\\{KT_DRIVER_SOURCE_DIR\\}[^ \t\"\\$<>)]*"
             named "${line}")
      foreach(path IN LISTS named)
        string(REGEX REPLACE "^\\$\\{(CMAKE|PROJECT)_SOURCE_DIR\\}/" "" folder "${path}")
        string(REGEX REPLACE "^\\$\\{KT_DRIVER_SOURCE_DIR\\}" "driver/src" folder "${folder}")
        kt_may_use(${product} ${folder}/ allowed)
        if(NOT allowed)
          kt_refusal(${product} why)
          list(APPEND violations "${file}:${number}: names ${folder}: ${why}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

# --- The Python package ----------------------------------------------------------------------------------

file(GLOB_RECURSE python_files RELATIVE ${ROOT} ${ROOT}/python/kt5810/*.py)
foreach(file IN LISTS python_files)
  kt_lines(${ROOT}/${file} lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*#")
      continue()
    endif()
    if(line MATCHES "(sys\\.path|importlib|__import__|SourceFileLoader|spec_from_file_location)")
      list(APPEND violations "${file}:${number}: ${CMAKE_MATCH_1}: the package imports nothing by path")
    endif()
    string(REGEX MATCHALL "\"[^\"]*\"|'[^']*'" literals "${line}")
    foreach(literal IN LISTS literals)
      string(REGEX REPLACE "^.(.*).$" "\\1" text "${literal}")
      if(text MATCHES "^(build[-a-z0-9]*|src)$"
         OR text MATCHES "/" AND text MATCHES "(^|/)(build[-a-z0-9]*|src|driver|runtime)(/|$)")
        list(APPEND violations "${file}:${number}: ${literal} names a folder of a build tree or of the sources: the package finds its libraries by name")
      elseif(text MATCHES "/" AND text MATCHES "\\.so(\\.[0-9]+)*$")
        list(APPEND violations "${file}:${number}: ${literal} names a library with its folder: the package loads a library by its file name")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(LENGTH violations count)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "${count} includes against the layering:\n  ${text}")
endif()
list(LENGTH driver_files driver_count)
list(LENGTH tree_files count)
list(LENGTH python_files python_count)
message(STATUS "layering holds over ${driver_count} driver files, ${count} files of the products and ${python_count} Python modules")
