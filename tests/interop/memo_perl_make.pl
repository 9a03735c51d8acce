# Makes a table NAME C 10, NOTES M with Perl XBase in the given dBASE
# version (3 or 4) and three records: a short text, a text of 600
# characters and a text of two lines.
use strict;
use warnings;
use XBase;

my ($file, $version) = @ARGV;
my $table = XBase->create(name => $file, version => $version,
                          field_names => ['NAME', 'NOTES'], field_types => ['C', 'M'],
                          field_lengths => [10, 10], field_decimals => [0, 0]) or die XBase->errstr;
$table->set_record(0, 'Ann', 'written by perl') or die $table->errstr;
$table->set_record(1, 'Bob', ('0123456789' x 60)) or die $table->errstr;
$table->set_record(2, 'Cy', "two\r\nlines") or die $table->errstr;
$table->close;
