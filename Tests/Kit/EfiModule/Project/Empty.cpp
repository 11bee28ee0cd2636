// SPDX-License-Identifier: BSD-2-Clause-Patent
// A stand-in source: the project is configured, never built.
