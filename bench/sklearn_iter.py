"""One EM iteration of scikit-learn's GaussianMixture (E-step plus M-step)
on the data and start partition written by bench/threads.R, for the full,
diagonal and spherical covariance types, with the BLAS limited to one
thread and to all cores (threadpoolctl).  Prints a table: covariance, blas,
seconds (median of reps).  A sixth argument "1" times the one-thread BLAS
only."""
import sys
import time

import numpy as np
from sklearn.mixture import GaussianMixture
from sklearn.mixture._gaussian_mixture import (_compute_precision_cholesky,
                                               _estimate_gaussian_parameters)
from threadpoolctl import threadpool_limits

d, n, p, g, reps = sys.argv[1], int(float(sys.argv[2])), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
x = np.fromfile(d + "/x.bin", dtype=np.float64).reshape((p, n)).T.copy()
start = np.fromfile(d + "/start.bin", dtype=np.int32)
blases = (("1", 1),) if len(sys.argv) > 6 and sys.argv[6] == "1" else (("1", 1), ("all", None))
resp = np.zeros((n, g))
resp[np.arange(n), start] = 1.0

print("covariance blas seconds")
for cov in ("full", "diag", "spherical"):
    gm = GaussianMixture(n_components=g, covariance_type=cov, reg_covar=0.0)
    w, m, c = _estimate_gaussian_parameters(x, resp, 0.0, cov)
    gm.weights_, gm.means_, gm.covariances_ = w / n, m, c
    gm.precisions_cholesky_ = _compute_precision_cholesky(c, cov)
    for blas, lim in blases:
        ts = []
        with threadpool_limits(limits=lim):
            for _ in range(reps):
                t0 = time.perf_counter()
                _, log_resp = gm._e_step(x)
                gm._m_step(x, log_resp)
                ts.append(time.perf_counter() - t0)
                gm.weights_, gm.means_, gm.covariances_ = w / n, m, c
                gm.precisions_cholesky_ = _compute_precision_cholesky(c, cov)
        print(cov, blas, sorted(ts)[len(ts) // 2])
