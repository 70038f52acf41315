# quellit_update_key_source(PEM OUT_CPP): writes a source file defining quellit::builtInUpdateKey()
# from an Ed25519 public key in PEM form (what `openssl pkey -pubout` writes). Runs at configure
# time; editing the PEM file configures again.

# The 44-byte SubjectPublicKeyInfo of an Ed25519 key is this prefix and the 32 key bytes.
set(QUELLIT_ED25519_SPKI_PREFIX "302a300506032b6570032100")

function(quellit_base64_to_hex text out)
    set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
    string(REGEX REPLACE "=+$" "" text "${text}")
    string(LENGTH "${text}" length)
    if(length EQUAL 0)
        set(${out} "" PARENT_SCOPE)
        return()
    endif()
    set(bits 0)
    set(count 0)
    set(hex "")
    math(EXPR last "${length} - 1")
    foreach(i RANGE 0 ${last})
        string(SUBSTRING "${text}" ${i} 1 c)
        string(FIND "${alphabet}" "${c}" value)
        if(value LESS 0)
            set(${out} "" PARENT_SCOPE)
            return()
        endif()
        math(EXPR bits "((${bits} << 6) | ${value}) & 0xFFFFFF")
        math(EXPR count "${count} + 6")
        if(count GREATER_EQUAL 8)
            math(EXPR count "${count} - 8")
            math(EXPR byte "(${bits} >> ${count}) & 0xFF" OUTPUT_FORMAT HEXADECIMAL)
            string(SUBSTRING "${byte}" 2 -1 byte)
            string(LENGTH "${byte}" n)
            if(n EQUAL 1)
                set(byte "0${byte}")
            endif()
            string(APPEND hex "${byte}")
        endif()
    endforeach()
    string(TOLOWER "${hex}" hex)
    set(${out} "${hex}" PARENT_SCOPE)
endfunction()

function(quellit_update_key_source pem out_cpp)
    if(NOT EXISTS "${pem}")
        message(FATAL_ERROR "update public key ${pem} does not exist")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pem}")
    file(READ "${pem}" text)
    string(REGEX MATCH "-----BEGIN PUBLIC KEY-----([^-]*)-----END PUBLIC KEY-----" found "${text}")
    string(REGEX REPLACE "[ \t\r\n]" "" body "${CMAKE_MATCH_1}")
    quellit_base64_to_hex("${body}" der)
    string(LENGTH "${der}" length)
    if(NOT found OR NOT length EQUAL 88 OR NOT der MATCHES "^${QUELLIT_ED25519_SPKI_PREFIX}")
        message(FATAL_ERROR "${pem} is not an Ed25519 public key in PEM form "
                            "(make one with: openssl pkey -in PRIVATE.pem -pubout -out ${pem})")
    endif()
    string(SUBSTRING "${der}" 24 64 key)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1', " bytes "${key}")
    file(CONFIGURE OUTPUT "${out_cpp}" CONTENT "// Generated from ${pem}; do not edit.
#include \"platform/update/UpdateDescriptor.h\"

QByteArray quellit::builtInUpdateKey() {
    static const char key[] = {${bytes}};
    return QByteArray(key, sizeof key);
}
")
endfunction()
