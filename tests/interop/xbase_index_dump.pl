# Prints what Perl XBase::Index reads from a .NDX file: the key expression,
# then every key in index order with its record number, tab-separated.
# Numeric and date keys (julian day numbers) with ten digits, character
# keys as stored, blanks included.
use strict;
use warnings;
use XBase::Index;

my $index = XBase::Index->new($ARGV[0]) or die XBase::Index->errstr;
print "X\t$index->{'key_string'}\n";
$index->prepare_select;
while (my ($key, $record) = $index->fetch) {
    $key = sprintf('%.10g', $key) if $index->{'key_type'};
    print "K\t$key\t$record\n";
}
