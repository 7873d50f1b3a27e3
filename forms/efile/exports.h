// The exports of the e-filing libraries as the form window's bridge binds them (by name,
// through plat::dynlib::get_proc): C linkage, the platform's default calling convention,
// 8-bit texts in CP932, NUL-terminated. The caller owns this interface; a library that
// serves it (the stand-ins in standins/efile) includes this header.
#pragma once

#include <cstdint>

namespace efile {

// ---- national-tax signing library Brevant.dll -------------------------------------------
// Init: prepares the library; the window (HWND) receives the library's texts as
//   WM_COPYDATA with dwData 'S' (CP932 text with its NUL). 1 ready, 0 failed.
using BrevantInit = int (*)(uint32_t hwnd);
// Term: ends the work of the library (the chosen certificate is forgotten). 1.
using BrevantTerm = int (*)();
// GetCertificate: lets the user choose a certificate; 1 chosen, 0 cancelled, -1 none
//   available or not initialised.
using BrevantGetCertificate = int (*)();
// SignToReport(source, signed file): 1 signed; 0 no certificate chosen; -1 source
//   missing, -2 source no XML, -3 signature failed, -4 signed file not written, -5 no path.
using BrevantSignToReport = int (*)(const char* source, const char* signed_file);
// Display, VerifyResponse: present for the caller's binding; they do nothing and return 0.
using BrevantDisplay = int (*)();
using BrevantVerifyResponse = int (*)();
// Validity of the chosen certificate, "yyyy/mm/dd hh:mm:ss" local time; "" without one.
//   Each export has its own buffer: its text stays valid until the next call of the same
//   export, Init or Term.
using BrevantValidity = const char* (*)();

// ---- local-tax send library Elsket.DLL ------------------------------------------------
// Initialize(settings folder, user id, user name, password, agent 0/1, taxpayer id):
//   0 ready, -1 refused (no user id or password).
using ElsketInitialize = int (*)(const char* settings_folder, const char* user_id,
                                 const char* user_name, const char* password, int agent,
                                 const char* payer_id);
using ElsketTerminate = int (*)();
// Operations; each writes its result file and returns 0, or -1 on error.
using ElsketGamenGNA00000 = int (*)(void* module, const char* result_file);
using ElsketProcRNFPD003U = int (*)(const char* send_list, const char* result_file);
using ElsketGamenGNG01010 = int (*)(const char* result_file);
using ElsketProcRNCPE001U = int (*)(const char* base_info_file, const char* result_file);

}  // namespace efile
