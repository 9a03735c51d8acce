# Doxygen reads the headers through this filter: their plain // comments
# become documentation (/// before a declaration, ///< after a member),
# each header counts as a documented file (so an undocumented routine in
# it is a warning, and the docs target fails), and backslashes and <name>
# in comments are shown as written.
1i /** @file */
s|^\([[:space:]]*\)// |\1/// |
s|^\([[:space:]]*\)//$|\1///|
s|\([;,{]\)\([[:space:]]*\)// |\1\2///< |
/^[[:space:]]*\/\/\/ /s|\\|\\\\|g
/^[[:space:]]*\/\/\/ /s|<\([A-Za-z_./]*\)>|\\<\1\\>|g
