/*
 * velkora_t.h -- t mixtures: density and weights, E-step, M-step, EM driver, labelled-data fit.
 * Calling frame and status codes: velkora_core.h and the README.
 */
#ifndef VELKORA_T_H
#define VELKORA_T_H

#include "velkora_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* VELKORA_T_H */
