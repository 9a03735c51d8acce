# Prints what Perl XBase reads from a .DBF file with a memo field: one line
# per record, NAME<tab>NOTES, trailing blanks of the name removed, line
# breaks of the text shown as "|" and a missing text as an empty one.
use strict;
use warnings;
use XBase;

my $table = XBase->new(name => $ARGV[0]) or die XBase->errstr;
for my $r (0 .. $table->last_record) {
    my ($deleted, $name, $notes) = $table->get_record($r, 'NAME', 'NOTES');
    die $table->errstr unless defined $deleted;
    $name //= '';
    $name =~ s/ +$//;
    $notes //= '';
    $notes =~ s/\r\n/|/g;
    $notes =~ s/\n/|/g;
    print "$name\t$notes\n";
}
