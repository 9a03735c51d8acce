# Writes a dBASE III table with Perl XBase: NAME C(20), NOTE C(300),
# QTY N(8,2), BORN D, OK L; three records, the second deleted, the third
# with no date.
use strict;
use warnings;
use XBase;

my $table = XBase->create(
    name => $ARGV[0],
    field_names => [qw(NAME NOTE QTY BORN OK)],
    field_types => [qw(C C N D L)],
    field_lengths => [20, 300, 8, 8, 1],
    field_decimals => [0, 0, 2, 0, 0],
) or die XBase->errstr;
my $note = join '', map { chr(ord('a') + $_ % 26) } 0 .. 299;
$table->set_record(0, 'Alice', $note, 12.5, '19991231', 1) or die $table->errstr;
$table->set_record(1, 'Bob', 'short', -3.25, '20000229', 0) or die $table->errstr;
$table->set_record(2, 'Carol', '', 7, undef, 1) or die $table->errstr;
$table->delete_record(1) or die $table->errstr;
$table->close;
