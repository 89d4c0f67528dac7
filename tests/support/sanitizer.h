// DDM2IT_TEST_ADDRESS_SANITIZER is defined when the tests are built with the
// address sanitizer, which reserves far more address space and memory than a
// plain build; tests that measure memory, or fork many times, allow for it.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define DDM2IT_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DDM2IT_TEST_ADDRESS_SANITIZER 1
#endif
#endif
