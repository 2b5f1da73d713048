#pragma once
// Calling conventions and export marking for the x86 kernel ABI. In the 64-bit
// test build the conventions do not exist and the marks are empty.

#if defined(__i386__)
#define KZ_CDECL __attribute__((cdecl))
#define KZ_STDCALL __attribute__((stdcall))
#define KZ_FASTCALL __attribute__((fastcall))
#else
#define KZ_CDECL
#define KZ_STDCALL
#define KZ_FASTCALL
#endif

#if defined(KZ_DLL)
#define KZ_EXPORT __declspec(dllexport)
#else
#define KZ_EXPORT
#endif
