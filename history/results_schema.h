// The results document's schema, as docs/results.schema.json has it,
// compiled in at build time.
#pragma once

extern const char* const kResultsSchemaText;
