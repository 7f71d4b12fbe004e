/*
 * velkora_skewnormal.h -- skew-normal mixtures: density and latent moments, E-step, M-step, driver, labelled-data fit, prediction, sample-skewness start.
 * Calling frame and status codes: velkora_core.h and the README.
 */
#ifndef VELKORA_SKEWNORMAL_H
#define VELKORA_SKEWNORMAL_H

#include "velkora_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* VELKORA_SKEWNORMAL_H */
