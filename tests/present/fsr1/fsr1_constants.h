// The published FSR 1 constants for a whole input image, as four uvec4 (EASU) and one
// uvec4 (RCAS) of raw words.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
void fsr1_easu_constants(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h, uint32_t con[16]);
void fsr1_rcas_constants(float sharpness, uint32_t con[4]);
#ifdef __cplusplus
}
#endif
