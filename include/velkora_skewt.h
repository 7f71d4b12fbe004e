/*
 * velkora_skewt.h -- skew-t mixtures: density, latent moments, E-step, M-step, driver, labelled-data fit, prediction.
 * Calling frame and status codes: velkora_core.h and the README.
 */
#ifndef VELKORA_SKEWT_H
#define VELKORA_SKEWT_H

#include "velkora_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* VELKORA_SKEWT_H */
