# Prints what Perl XBase reads from a .DBF file, one item a line,
# tab-separated:
#     F  name  type  width  decimals      for each field
#     R  0|1  value ...                   every record in file order
# Numbers with four decimals, dates as CCYYMMDD, logicals T or F, and null
# where the reader found no value.
use strict;
use warnings;
use XBase;

my $table = XBase->new(name => $ARGV[0], ignorememo => 1) or die XBase->errstr;
my @names = $table->field_names;
my @types = $table->field_types;
my @lengths = $table->field_lengths;
my @decimals = $table->field_decimals;
for my $i (0 .. $#names) {
    print join("\t", 'F', $names[$i], $types[$i], $lengths[$i], $decimals[$i] // 0), "\n";
}
for my $r (0 .. $table->last_record) {
    my ($deleted, @values) = $table->get_record($r);
    my @out;
    for my $i (0 .. $#values) {
        my $v = $values[$i];
        if (!defined $v) { push @out, 'null'; }
        elsif ($types[$i] eq 'N' || $types[$i] eq 'F') { push @out, sprintf('%.4f', $v); }
        elsif ($types[$i] eq 'L') { push @out, $v ? 'T' : 'F'; }
        else { push @out, $v; }
    }
    print join("\t", 'R', $deleted ? 1 : 0, @out), "\n";
}
