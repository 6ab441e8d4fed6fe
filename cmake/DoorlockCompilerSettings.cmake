# Warnings, hardening and sanitizers shared by every target of the project.

add_library(doorlock_compiler_settings INTERFACE)
target_compile_options(doorlock_compiler_settings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wconversion -Wsign-conversion
    -Wold-style-cast -Woverloaded-virtual
    $<$<CONFIG:Debug>:-Werror>
    -fstack-protector-strong)
target_compile_definitions(doorlock_compiler_settings INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
if(WIN32)
    # mingw-w64 keeps the stack protector's and the fortified functions' run time in libssp,
    # which the compiler driver links when it sees the option. The PE linker marks programs for
    # address randomisation and no-execute data by default.
    target_link_options(doorlock_compiler_settings INTERFACE -fstack-protector-strong)
else()
    target_link_options(doorlock_compiler_settings INTERFACE -Wl,-z,relro,-z,now)
endif()

if(DOORLOCK_SANITIZE STREQUAL "address")
    set(sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
elseif(DOORLOCK_SANITIZE STREQUAL "thread")
    set(sanitizer_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT DOORLOCK_SANITIZE STREQUAL "")
    message(FATAL_ERROR "DOORLOCK_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(sanitizer_flags)
    # Applied globally so that every object, the encoder library and the tests agree.
    add_compile_options(${sanitizer_flags})
    add_link_options(${sanitizer_flags})
    # -O1, as the sanitizers' own guides advise, after the build type's level (the last one
    # counts): the tests run nearly as fast as at -O2, the build takes a quarter less time, and
    # fewer optimisations stand between a fault and its report.
    add_compile_options(-O1)
endif()

# Targets of the project link this to get the flags above.
function(doorlock_target target)
    target_link_libraries(${target} PRIVATE doorlock_compiler_settings)
endfunction()
