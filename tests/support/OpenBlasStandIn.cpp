// A library by OpenBLAS's name with nothing of BLAS in it, for a process
// that must run as if OpenBLAS were missing: it finds this one first (through
// LD_LIBRARY_PATH) and no cblas_sgemm in it.
extern "C" int quillmere_openblas_stand_in() {
    return 0;
}
