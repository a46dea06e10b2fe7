// The table of compiled-in resources.
#pragma once

struct ResourceRecord {
  int number;
  const char* type;
  const unsigned char* data;
  unsigned size;
};

extern const ResourceRecord g_ResourceTable[];
extern const unsigned g_ResourceCount;
