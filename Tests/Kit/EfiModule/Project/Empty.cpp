// A stand-in source: the project is configured, never built.
