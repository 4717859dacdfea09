// OpenMP directives that vanish, warning-free, where the compiler has no
// OpenMP: R then builds with an empty SHLIB_OPENMP_CXXFLAGS, and a bare
// #pragma omp would draw -Wunknown-pragmas.  And the thread's number in its
// team, 0 without OpenMP.
#ifndef QUORVELNET_OMP_DIRECTIVE_H
#define QUORVELNET_OMP_DIRECTIVE_H

#ifdef _OPENMP
#include <omp.h>
#define QUORVELNET_OMP(directive) _Pragma(#directive)
#else
#define QUORVELNET_OMP(directive)
#endif

namespace quorvelnet {

inline int thread_number()
{
#ifdef _OPENMP
    return omp_get_thread_num();
#else
    return 0;
#endif
}

}  // namespace quorvelnet

#endif
