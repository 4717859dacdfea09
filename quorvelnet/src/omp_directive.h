// OpenMP directives that vanish, warning-free, where the compiler has no
// OpenMP: R then builds with an empty SHLIB_OPENMP_CXXFLAGS, and a bare
// #pragma omp would draw -Wunknown-pragmas.
#ifndef QUORVELNET_OMP_DIRECTIVE_H
#define QUORVELNET_OMP_DIRECTIVE_H

#ifdef _OPENMP
#define QUORVELNET_OMP(directive) _Pragma(#directive)
#else
#define QUORVELNET_OMP(directive)
#endif

#endif
