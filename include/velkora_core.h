/*
 * velkora_core.h -- numerical core: calling frame, factorisation and repair of
 * scale matrices, posterior probabilities and partitions, scale-matrix
 * structures, special-function wrappers, degrees-of-freedom update.
 *
 * Calling frame shared by every routine of the library:
 *   - arguments are passed by address and by position; scalars are one-element
 *     arrays; matrices are column-major; counts are 32-bit signed integers;
 *   - a routine writes only the arrays named as its outputs;
 *   - failures are status codes written through an int* argument (README,
 *     "Status codes"); nothing is raised, printed or kept between calls.
 *
 * Scratch memory: when the scratch a routine needs cannot be obtained, the
 * routine writes VELKORA_ENOMEM to its status argument (routines without one
 * leave their outputs as they came in) and returns; every layer above passes
 * VELKORA_ENOMEM on unchanged instead of mapping it to its own code.
 */
#ifndef VELKORA_CORE_H
#define VELKORA_CORE_H

#if defined(VELKORA_BUILDING)
#define VK_API __attribute__((visibility("default")))
#else
#define VK_API
#endif

/* Status code for scratch memory that could not be obtained. */
#define VELKORA_ENOMEM 99

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Part: factorisation and inversion (core/inverse) ---- */

/* ---- Part: posterior probabilities and partitions (core/tau) ---- */

/* ---- Part: scale-matrix structures (core/getcov) ---- */

/* ---- Part: special-function wrappers (core/special) ---- */

/* ---- Part: degrees-of-freedom update and zero finder (core/dof) ---- */

#ifdef __cplusplus
}
#endif

#endif /* VELKORA_CORE_H */
