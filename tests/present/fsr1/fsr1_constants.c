// The published FSR 1 constant setup (FsrEasuCon, FsrRcasCon), compiled from the
// reference headers as they stand: the numbers our constants are compared with.
#include <math.h>
#include <stdint.h>

#define A_CPU 1
#define A_GCC 1
#include "ffx_a.h"
#include "ffx_fsr1.h"

#include "fsr1_constants.h"

void fsr1_easu_constants(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h, uint32_t con[16]) {
  AU1 c0[4], c1[4], c2[4], c3[4];
  FsrEasuCon(c0, c1, c2, c3, (AF1)in_w, (AF1)in_h, (AF1)in_w, (AF1)in_h, (AF1)out_w, (AF1)out_h);
  for (int i = 0; i < 4; ++i) {
    con[i] = c0[i];
    con[4 + i] = c1[i];
    con[8 + i] = c2[i];
    con[12 + i] = c3[i];
  }
}

void fsr1_rcas_constants(float sharpness, uint32_t con[4]) { FsrRcasCon(con, sharpness); }
