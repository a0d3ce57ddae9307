import { configure } from "@testing-library/react";

// findBy* and waitFor wait for their condition; this is only the limit for one that never comes.
// The library's default second is too short for a loaded CI machine, where one role query over a
// page takes hundreds of milliseconds.
configure({ asyncUtilTimeout: 15_000 });
