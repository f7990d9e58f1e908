/* cpu_features: whether this x86-64 processor has AES-NI, and PCLMULQDQ with
 * SSSE3 (ghash_carryless needs both). Each returns exactly 0 or 1 and executes
 * CPUID on every call. */
#ifndef FLATCRYPT_CPU_FEATURES_H
#define FLATCRYPT_CPU_FEATURES_H

#ifdef __cplusplus
extern "C" {
#endif

int have_aes_ni(void);
int have_clmul(void);

#ifdef __cplusplus
}
#endif

#endif
