/*
 * velkora_normal.h -- normal mixtures: density, E-step, M-step, EM driver, labelled-data fit.
 * Calling frame and status codes: velkora_core.h and the README.
 */
#ifndef VELKORA_NORMAL_H
#define VELKORA_NORMAL_H

#include "velkora_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* VELKORA_NORMAL_H */
