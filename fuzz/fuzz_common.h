// What the fuzz targets share: a scratch folder of their own as the current
// directory, a key script that never runs dry (every error report waits for
// a key), and a bound on file sizes so that a damaged record count cannot
// make a file of many gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Makes the scratch folder and starts the script console, once per process.
void qx_fuzz_start();
// Works in the current directory instead of a scratch folder of its own
// (the suite's replay, which has a folder already); call before the first
// input.
void qx_fuzz_use_current_directory();
// Tops up the key script before each input.
void qx_fuzz_keys();

// The targets: each takes one input and returns 0.
int qx_fuzz_dbf_open(const uint8_t *data, size_t size);
int qx_fuzz_expr(const uint8_t *data, size_t size);
int qx_fuzz_ndx(const uint8_t *data, size_t size);
int qx_fuzz_dbt(const uint8_t *data, size_t size);
// Structure-aware front ends: valid files built from the input's first
// bytes, then changed by the rest.
int qx_fuzz_ndx_shaped(const uint8_t *data, size_t size);
int qx_fuzz_dbt_shaped(const uint8_t *data, size_t size);
