#pragma once

// `blattix --profiles`: each profile of the settings file on a line of standard output, with its folders
// and whether it converts in colour (or in black and white as fax pages); one without its folders, or two
// that share one, are said on standard error. Returns 0, or 64 when a `--profile` of one of them would be
// refused.
int runProfilesCommand();
