// Native helpers of the benchmark only (never part of the package):
//   bench_floor(n)          one parallel pass that only reads every element
//                           of the matrix n: the memory floor of a pass;
//   bench_set_threads(p)    the OpenMP team size for later regions of this
//                           process (the package itself never sets it);
//   bench_evaluations(...)  the number of score evaluations an estimate
//                           makes, by the package's own root finder and
//                           passes (the same bits, so the same count).

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <omp.h>

#include "passes.h"
#include "quorvel.h"

extern "C" SEXP bench_floor(SEXP n)
{
    const double *x = REAL(n);
    const R_xlen_t len = XLENGTH(n);
    double total = 0.0;
    // Four independent accumulators per thread keep the adds off the
    // critical path, so the loop runs at the speed of memory.
#pragma omp parallel reduction(+ : total)
    {
        const int id = omp_get_thread_num(), p = omp_get_num_threads();
        const R_xlen_t begin = len * id / p, end = len * (id + 1) / p;
        double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
        R_xlen_t i = begin;
        for (; i + 4 <= end; i += 4) {
            a0 += x[i];
            a1 += x[i + 1];
            a2 += x[i + 2];
            a3 += x[i + 3];
        }
        for (; i < end; ++i)
            a0 += x[i];
        total += (a0 + a1) + (a2 + a3);
    }
    return Rf_ScalarReal(total);
}

extern "C" SEXP bench_set_threads(SEXP p)
{
    omp_set_num_threads(Rf_asInteger(p));
    return Rf_ScalarInteger(omp_get_max_threads());
}

extern "C" SEXP bench_evaluations(SEXP z, SEXP n, SEXP m, SEXP k)
{
    const int steps = Rf_nrows(n), classes = static_cast<int>(XLENGTH(k));
    std::vector<double> lk(classes), lk2(classes), kp(classes);
    double fixed_sum = 0.0;
    for (int j = 0; j < classes; ++j) {
        lk[j] = std::log(REAL(k)[j]);
        lk2[j] = lk[j] * lk[j];
        fixed_sum = REAL(z)[j] * lk[j] + fixed_sum;
    }
    const quorvel::pass_input in{steps, classes, steps, REAL(n), REAL(m),
                                 lk.data(), lk2.data(), kp.data()};
    std::vector<quorvel::partial_slot> slots(quorvel::default_team_size());
    const quorvel::team_slots team{static_cast<int>(slots.size()), slots.data()};
    int count = 0;
    my_zeroin(-2.0, 2.0, [&](double alpha) {
        ++count;
        for (int j = 0; j < classes; ++j)
            kp[j] = std::pow(REAL(k)[j], alpha);
        return fixed_sum - quorvel::score_pass(in, nullptr, team);
    }, 0x1p-52, 500);
    return Rf_ScalarInteger(count);
}
