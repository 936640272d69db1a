#pragma once

#include <QtGlobal>

namespace brelta::platform {

// What releaseCleanFilePages() gave back.
struct ReleasedPages
{
    qint64 bytes = 0; // resident before, in the mappings released
    int mappings = 0;
};

// Drops this process's resident pages of the file mapped at `addressInFile` (a library: any function of it; an
// object's address may be the program's own copy), where they are the file's own: read-only, private mappings
// that nothing wrote to. A large library's start-up touches far more of it than the steady work that follows;
// what is used again comes back from the page cache on first use (a minor fault), exactly as the file holds
// it. Mappings that hold written pages (relocated data) are left alone, so nothing the process computed is
// lost. The library must stay loaded meanwhile: one the program links does.
ReleasedPages releaseCleanFilePages(const void *addressInFile);

} // namespace brelta::platform
