// Compiles nothing of its own: the target exists to build a precompiled
// header that other targets reuse (cmake/KelvanePch.cmake).
