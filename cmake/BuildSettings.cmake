# Build settings: cache variables with development defaults, written into one generated header
# (pboot/build_settings.h, target pboot_config). The card's image warns at configuration time
# for as long as a key or the root certificate is a default. No private key is ever committed:
# the default root and its key are generated into build/pki of the top-level source tree, once,
# and shared by all builds.

# --- Build identifier -----------------------------------------------------------------------
execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE PBOOT_GIT_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT PBOOT_GIT_COMMIT MATCHES "^[0-9a-f]+$")
    set(PBOOT_GIT_COMMIT 0000000000000000000000000000000000000000)
endif()
# Follows the commit on every configuration unless the user set a value of their own.
if(NOT DEFINED PBOOT_BUILD_ID OR PBOOT_BUILD_ID STREQUAL "${PBOOT_BUILD_ID_FROM_GIT}")
    set(PBOOT_BUILD_ID ${PBOOT_GIT_COMMIT} CACHE STRING
        "Build identifier printed at start-up (40 hex digits; default: the git commit)" FORCE)
endif()
set(PBOOT_BUILD_ID_FROM_GIT ${PBOOT_GIT_COMMIT} CACHE INTERNAL "")
if(NOT PBOOT_BUILD_ID MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "PBOOT_BUILD_ID must be hexadecimal digits, not '${PBOOT_BUILD_ID}'")
endif()
execute_process(COMMAND git rev-parse --absolute-git-dir WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE pboot_git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND git symbolic-ref -q HEAD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE pboot_git_ref OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
foreach(file HEAD ${pboot_git_ref} packed-refs)
    if(pboot_git_dir AND EXISTS ${pboot_git_dir}/${file})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${pboot_git_dir}/${file})
    endif()
endforeach()

# --- Settings -------------------------------------------------------------------------------
set(PBOOT_PKI_DIR ${CMAKE_SOURCE_DIR}/build/pki)
set(PBOOT_DEFAULT_ROOT_CERTIFICATE ${PBOOT_PKI_DIR}/root.crt)
set(PBOOT_DEFAULT_SOFT_KEY_SECRET "development soft keystore secret")
set(PBOOT_DEFAULT_PLATFORM_BINDING "development platform binding key")
set(PBOOT_DEFAULT_KEY_FILL_BYTE 0xA5)

set(PBOOT_ROOT_CERTIFICATE ${PBOOT_DEFAULT_ROOT_CERTIFICATE} CACHE FILEPATH
    "Root certificate (PEM) built into the loader as its trust anchor")
set(PBOOT_PRIVATE_ENTERPRISE_NUMBER 16000 CACHE STRING "Private enterprise number")
set(PBOOT_RECOVERY_MAGIC PBOOTRCV CACHE STRING
    "Identification value (8 characters) at the start of a recovery trigger packet")
set(PBOOT_SOFT_KEY_SECRET ${PBOOT_DEFAULT_SOFT_KEY_SECRET} CACHE STRING
    "Secret from which the software keystore keys are derived")
set(PBOOT_SOFT_KEY_LABEL keystore-key-v1 CACHE STRING
    "Label (15 characters) of the software keystore key derivation")
set(PBOOT_HW_KEY_ENC_PREFIX "keystore enc: " CACHE STRING
    "Prefix of a hardware keystore's encryption key label (ends in a blank)")
set(PBOOT_HW_KEY_MAC_PREFIX "keystore mac: " CACHE STRING
    "Prefix of a hardware keystore's HMAC key label (ends in a blank)")
set(PBOOT_PLATFORM_BINDING ${PBOOT_DEFAULT_PLATFORM_BINDING} CACHE STRING
    "Constant that binds the platform secret to this product")
set(PBOOT_CHIP_AUTH_LABEL chip-access CACHE STRING
    "Label (11 characters) of the crypto chip's authorization key derivation")
set(PBOOT_KEY_FILL_BYTE ${PBOOT_DEFAULT_KEY_FILL_BYTE} CACHE STRING
    "Fill byte of the default symmetric key")

# pboot_require_length(VAR LENGTH): the derivations and packet formats fix these sizes.
function(pboot_require_length var length)
    string(LENGTH "${${var}}" actual)
    if(NOT actual EQUAL length)
        message(FATAL_ERROR "${var} must be ${length} characters long, not ${actual} ('${${var}}')")
    endif()
endfunction()
pboot_require_length(PBOOT_RECOVERY_MAGIC 8)
pboot_require_length(PBOOT_SOFT_KEY_LABEL 15)
pboot_require_length(PBOOT_CHIP_AUTH_LABEL 11)
foreach(prefix PBOOT_HW_KEY_ENC_PREFIX PBOOT_HW_KEY_MAC_PREFIX)
    if(NOT ${prefix} MATCHES " $")
        message(FATAL_ERROR "${prefix} must end in a blank: '${${prefix}}'")
    endif()
endforeach()
if(NOT PBOOT_PRIVATE_ENTERPRISE_NUMBER MATCHES "^[0-9]+$" OR PBOOT_PRIVATE_ENTERPRISE_NUMBER GREATER 4294967295)
    message(FATAL_ERROR "PBOOT_PRIVATE_ENTERPRISE_NUMBER must be a 32-bit unsigned number")
endif()
if(NOT PBOOT_KEY_FILL_BYTE MATCHES "^0[xX][0-9a-fA-F][0-9a-fA-F]?$|^[0-9]+$")
    message(FATAL_ERROR "PBOOT_KEY_FILL_BYTE must be a number, not '${PBOOT_KEY_FILL_BYTE}'")
endif()
math(EXPR pboot_fill_byte "${PBOOT_KEY_FILL_BYTE}")
if(pboot_fill_byte GREATER 255)
    message(FATAL_ERROR "PBOOT_KEY_FILL_BYTE must fit in a byte, not ${PBOOT_KEY_FILL_BYTE}")
endif()

# --- Default root certificate -----------------------------------------------------------------
# A P-256 CA with an unencrypted key, made once under a lock so that builds configured side by
# side share one root. The key is written into a private file and moved into place last, so
# an interrupted run never leaves a certificate without its key.
function(pboot_generate_default_root)
    file(MAKE_DIRECTORY ${PBOOT_PKI_DIR})
    file(LOCK ${PBOOT_PKI_DIR}/.lock GUARD FUNCTION TIMEOUT 120)
    if(EXISTS ${PBOOT_PKI_DIR}/root.crt AND EXISTS ${PBOOT_PKI_DIR}/root.key)
        return()
    endif()
    find_program(PBOOT_OPENSSL openssl REQUIRED)
    message(STATUS "Generating the development root certificate in ${PBOOT_PKI_DIR}")
    set(key ${PBOOT_PKI_DIR}/root.key.new)
    set(crt ${PBOOT_PKI_DIR}/root.crt.new)
    execute_process(
        COMMAND sh -c "umask 077 && exec \"$0\" genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out \"$1\""
            ${PBOOT_OPENSSL} ${key}
        RESULT_VARIABLE status ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "openssl could not generate the root key: ${error}")
    endif()
    execute_process(
        COMMAND ${PBOOT_OPENSSL} req -x509 -new -key ${key} -sha256 -days 7300
            -subj "/CN=Development Root CA"
            -addext "basicConstraints=critical,CA:TRUE"
            -addext "keyUsage=critical,keyCertSign,cRLSign"
            -out ${crt}
        RESULT_VARIABLE status ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "openssl could not generate the root certificate: ${error}")
    endif()
    file(RENAME ${crt} ${PBOOT_PKI_DIR}/root.crt)
    file(RENAME ${key} ${PBOOT_PKI_DIR}/root.key)
endfunction()

if(PBOOT_ROOT_CERTIFICATE STREQUAL PBOOT_DEFAULT_ROOT_CERTIFICATE)
    pboot_generate_default_root()
endif()
if(NOT EXISTS ${PBOOT_ROOT_CERTIFICATE})
    message(FATAL_ERROR "PBOOT_ROOT_CERTIFICATE names no file: ${PBOOT_ROOT_CERTIFICATE}")
endif()
file(READ ${PBOOT_ROOT_CERTIFICATE} PBOOT_ROOT_CERTIFICATE_PEM)
if(NOT PBOOT_ROOT_CERTIFICATE_PEM MATCHES "-----BEGIN CERTIFICATE-----.*-----END CERTIFICATE-----")
    message(FATAL_ERROR "${PBOOT_ROOT_CERTIFICATE} holds no PEM certificate")
endif()
if(PBOOT_ROOT_CERTIFICATE_PEM MATCHES "PRIVATE KEY")
    message(FATAL_ERROR "${PBOOT_ROOT_CERTIFICATE} holds a private key; only the certificate is built in")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PBOOT_ROOT_CERTIFICATE})

if(PBOOT_TARGET STREQUAL "arm")
    set(defaults "")
    if(PBOOT_ROOT_CERTIFICATE STREQUAL PBOOT_DEFAULT_ROOT_CERTIFICATE)
        list(APPEND defaults "the root certificate (PBOOT_ROOT_CERTIFICATE)")
    endif()
    if(PBOOT_SOFT_KEY_SECRET STREQUAL PBOOT_DEFAULT_SOFT_KEY_SECRET)
        list(APPEND defaults "the soft-key secret (PBOOT_SOFT_KEY_SECRET)")
    endif()
    if(PBOOT_PLATFORM_BINDING STREQUAL PBOOT_DEFAULT_PLATFORM_BINDING)
        list(APPEND defaults "the platform-binding constant (PBOOT_PLATFORM_BINDING)")
    endif()
    if(pboot_fill_byte EQUAL PBOOT_DEFAULT_KEY_FILL_BYTE)
        list(APPEND defaults "the default symmetric key's fill byte (PBOOT_KEY_FILL_BYTE)")
    endif()
    if(defaults)
        list(JOIN defaults ", " defaults)
        message(WARNING "The card's image is built with development defaults for ${defaults}. "
            "Such an image is not fit to ship.")
    endif()
endif()

# --- Generated header -------------------------------------------------------------------------
# Texts go into C++ string literals: escape what a literal cannot hold as it is.
function(pboot_literal var)
    string(REPLACE "\\" "\\\\" text "${${var}}")
    string(REPLACE "\"" "\\\"" text "${text}")
    set(${var}_LITERAL "${text}" PARENT_SCOPE)
endfunction()
foreach(text PBOOT_RECOVERY_MAGIC PBOOT_SOFT_KEY_SECRET PBOOT_SOFT_KEY_LABEL PBOOT_HW_KEY_ENC_PREFIX
        PBOOT_HW_KEY_MAC_PREFIX PBOOT_PLATFORM_BINDING PBOOT_CHIP_AUTH_LABEL)
    pboot_literal(${text})
endforeach()
math(EXPR PBOOT_KEY_FILL_BYTE_HEX "${pboot_fill_byte}" OUTPUT_FORMAT HEXADECIMAL)

set(PBOOT_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${PBOOT_GENERATED_DIR}/pboot/build_settings.h @ONLY)
add_library(pboot_config INTERFACE)
target_include_directories(pboot_config INTERFACE ${PBOOT_GENERATED_DIR})
