/*
 * velkora_frontends.h -- host entry points: model-fitting front ends, starts from a partition, labelled-data and prediction front ends, density dispatcher, two-group fit with a fixed null component.
 * Calling frame and status codes: velkora_core.h and the README.
 */
#ifndef VELKORA_FRONTENDS_H
#define VELKORA_FRONTENDS_H

#include "velkora_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* VELKORA_FRONTENDS_H */
